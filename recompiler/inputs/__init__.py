"""What the generator reads: images and their code windows (image), the
profile (profile), disc images (disc) and CHD files (chd)."""
