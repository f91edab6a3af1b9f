// Least behaviour of the drive's disc-speed setting as the game-entry latch
// sees it: the drive keeps its speed.
void cdrom_apply_speed_divisor() {}
