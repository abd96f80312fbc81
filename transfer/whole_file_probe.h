#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "http/http_send.h"
#include "transfer/file_names.h"

// Whether the file the link's name leads to is already the server's whole file: the server is
// asked only for what lies past its end, following redirections, and no body is read. An empty
// file, or none, is never whole. Nothing when the download goes on as without the question.
std::optional<TRunOutcome> ProbeWholeFile(const TFileNames& names, THTTPSend& http,
                                          const std::string& url, std::stop_token stop);
