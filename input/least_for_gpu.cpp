// Least behaviour of controllers and memory cards for the GPU: no SIO
// exchange is ever in progress.
bool sio_exchange_pending() { return false; }
