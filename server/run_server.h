#pragma once

// Opens the camera at `ip` with the account `user`:`password` and serves the
// command service for it on port `port` of all interfaces, until the process
// ends. False when the server could not start; a line on standard error then
// names the address.
bool RunServer(char const* ip, int port, char const* user,
               char const* password);
