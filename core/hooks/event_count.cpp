/*
 * Defines the single counter pointer, null until registered, so early notes are dropped.
 */
#include "core/hooks/event_count.h"

NamedEventCounter named_event_counter = nullptr;
