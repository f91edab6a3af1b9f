// Hands the netplay frame tick the host session's services.
#pragma once

void netplay_host_attach();
