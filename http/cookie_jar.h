#pragma once

#include <string>
#include <string_view>
#include <vector>

// Held cookies, one value per name (names compared without case), each scoped to the host that
// set it or, by a Domain attribute that domain-matches that host, to that domain.
class TCookieJar {
 public:
  struct TCookie {
    std::string Name;
    std::string Value;
    std::string Domain;  // lower case
    bool HostOnly = true;
  };

  // Takes every Set-Cookie line of a response received from host.
  void TakeFrom(const std::vector<std::string>& headerLines, std::string_view host);
  // "name=value; ..." of the cookies that go to host, empty when none do.
  std::string CookieLineFor(std::string_view host) const;
  std::vector<std::string> Texts() const;
  const std::vector<TCookie>& Items() const { return Items_; }

 private:
  std::vector<TCookie> Items_;
};
