"""A game's translation: the generate and rebuild jobs (game) and the
overlay shards compiled from code captured at run time (overlay_shard,
compile_overlays)."""
