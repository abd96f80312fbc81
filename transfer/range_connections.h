#pragma once

#include "http/http_send.h"
#include "transfer/fetch_share.h"

// One connection's requests for ranges of the plan, range after range until none is left; a
// failed one ends the connection and gives its range back, for the others.
void RangeLoop(TFileShare& share, const TFileFacts& facts, THTTPSend& http, int slot);

// A connection besides the first, on a thread of its own, with its own client starting with the
// first one's cookies.
void OtherConnection(TFileShare& share, const TFileFacts& facts, const TCookieJar& cookies,
                     int slot);
