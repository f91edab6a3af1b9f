// The layers above the machine plug into the GPU and the CD drive through
// hook tables those devices own; the host registers every one of them once,
// first thing at start-up, before any device is reset or a renderer chosen.
#pragma once

void host_register_device_hooks();
