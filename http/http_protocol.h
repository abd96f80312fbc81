#pragma once

// The protocol half of the client, free of sockets: address splitting, request bytes, the
// cookie jar and a response reader fed whatever byte runs arrive.

#include "http/cookie_jar.h"
#include "http/http_request.h"
#include "http/http_response_reader.h"
#include "http/url_parts.h"
