#pragma once

// The simulator's helpers: the generated content of its keys, reading a request, and writing
// answers to a socket.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/service_sim/service_sim.h"

namespace kovaro::sim {

// Bytes of a generation of the content: generated, or read from the source file (open, or -1
// for a generated file). A source file's later generations are its bytes masked by generated
// ones, so they differ from the file as it lies on disk.
bool ReadContent(int source, std::string_view key, unsigned generation, std::uint64_t offset,
                 char* out, std::size_t size);
// A short quoted token that changes with the key, its size and its generation.
std::string ValidatorOf(std::string_view key, std::uint64_t size, unsigned generation);
// N and M of "bytes=N-" and "bytes=N-M", the forms of Range that the simulator answers; M is
// left as it was for the first. Nothing changes for another form.
bool RangeOf(std::string_view value, std::uint64_t& from, std::uint64_t& last);
// Adds the bytes that the kernel took to *counted when given.
bool SendAll(int fd, const char* data, std::size_t size, std::uint64_t* counted = nullptr);
// Waits (at most a few seconds) until the peer has acknowledged everything sent, so that a
// reset that follows does not throw away bytes still queued on this side.
void Drain(int fd, const std::atomic<bool>& stopping);
bool SendText(int fd, std::string_view text);
// Waits the given time; false as soon as the peer has gone or the server stops.
bool Pause(int fd, int milliseconds, const std::atomic<bool>& stopping);
std::string Response(int code, std::string_view reason, std::string_view extraHeaders,
                     std::string_view body);
std::string HtmlPage(std::string_view title, std::string_view text);
std::string XmlEscaped(std::string_view text);
std::string KeyOfName(std::string name);
// The request's header value by name, ASCII case ignored.
std::string HeaderValue(std::string_view head, std::string_view name);

}  // namespace kovaro::sim
