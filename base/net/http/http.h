#pragma once

// The HTTP room: the client interface, its libcurl implementation on the GLib loop, and the
// file-descriptor watch that other loop-driven sockets (the network probes) reuse.
#include "base/net/http/curl_http_client.h"
#include "base/net/http/fd_watch.h"
#include "base/net/http/http_client.h"
