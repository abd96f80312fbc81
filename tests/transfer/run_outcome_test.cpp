// The values a run's end is decided from: the kinds' texts and retry policy, the one
// classification of a transport failure, and the verdict on an answer to a resumed request.
#include "transfer/run_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

#include "http/http_send.h"
#include "tests/support/loopback_server.h"
#include "transfer/resume_verdict.h"

namespace {

using enum TOutcomeKind;

// Each case pairs an outcome with its exact text and its retry flag. The flag can hang on the code
// as well as the kind: okServiceCode 500 is false but 503 is true, okFileServerCode 502 and 504
// are true while 404 and 204 are false, and okProxyRefused 407 is false while 503 is true.
TEST(RunOutcome, EveryKindHasItsTextAndRetryPolicy) {
  struct Case {
    TRunOutcome outcome;
    const char* text;
    bool mayPass;
  };
  // Outcomes are written as {kind, code, name}. The code holds an HTTP status, an errno
  // (okCannotCreate with ENAMETOOLONG) or a detail value (maTwoLengths, cfExpired). The name, when
  // given, joins the text, as the two okNoConnection cases show with and without
  // "example.com:443".
  const Case cases[] = {
      {{okSuccess}, "Pobieranie zakończone sukcesem!", false},
      {{okSuccess, 0, "t (2).mp3"},
       "Pobieranie zakończone sukcesem! Zapisano jako: t (2).mp3",
       false},
      {{okCancelled}, "Pobieranie anulowane.", false},
      {{okAborted}, "", false},
      {{okNoConnection}, "Brak połączenia z serwerem.", true},
      {{okNoConnection, 0, "example.com:443"}, "Brak połączenia z serwerem example.com:443.", true},
      {{okNoProxyConnection, 0, "[::1]:3128"},
       "Brak połączenia z serwerem pośredniczącym [::1]:3128.",
       true},
      {{okOutdatedTls},
       "Serwer obsługuje tylko przestarzałe wersje TLS (1.0 lub 1.1): połączenie nie byłoby "
       "bezpieczne.",
       false},
      {{okTimedOut}, "Przekroczono czas oczekiwania na serwer.", true},
      {{okNoAnswer}, "Serwer nie przysłał poprawnej odpowiedzi.", true},
      {{okCutShort}, "Pobieranie przerwane: plik niepełny.", true},
      {{okNotFound}, "Nie odnaleziono pliku.", false},
      {{okPageMissing}, "Nie ma strony pliku (kod 404).", false},
      {{okPageMoved, 301}, "Strona pliku została przeniesiona (kod 301).", false},
      {{okServiceCode, 500}, "Serwis odpowiedział kodem 500.", false},
      {{okServiceCode, 503}, "Serwis odpowiedział kodem 503.", true},
      {{okBadInfo}, "Informacja o pliku jest uszkodzona.", false},
      {{okNoAddress}, "Informacja o pliku nie zawiera jego adresu.", false},
      {{okAnswerTooLarge}, "Odpowiedź serwera jest zbyt duża.", false},
      {{okFileServerCode, 404}, "Serwer pliku odpowiedział kodem 404.", false},
      {{okFileServerCode, 204}, "Serwer pliku odpowiedział kodem 204.", false},
      {{okFileServerCode, 502}, "Serwer pliku odpowiedział kodem 502.", true},
      {{okFileServerCode, 504}, "Serwer pliku odpowiedział kodem 504.", true},
      {{okRedirectWithoutAddress}, "Przekierowanie bez adresu.", false},
      {{okTooManyRedirects}, "Zbyt wiele przekierowań.", false},
      {{okUnwantedEncoding},
       "Serwer przysłał plik skompresowany, o co nie proszono: plik nie został zapisany.",
       false},
      {{okCannotResume}, "Serwer nie wznowił pobierania: plik częściowy zachowany.", false},
      {{okAnswerMismatch}, "Odpowiedź serwera nie pasuje do zapytania.", false},
      {{okAlreadyComplete, 0, "t.mp3"}, "Plik jest już pobrany w całości: t.mp3", false},
      {{okOutputIsFolder, 0, "/tmp/x"}, "Podana ścieżka jest folderem: /tmp/x", false},
      {{okAlreadyThere, 0, "t.mp3"}, "Plik już jest: t.mp3", false},
      {{okPaused}, "Pobieranie wstrzymane.", false},
      {{okCannotCreate, ENAMETOOLONG}, "Nie można utworzyć pliku: zbyt długa nazwa.", false},
      {{okCannotCreate, ENXIO},
       "Nie można utworzyć pliku: pod tą nazwą nie ma zwykłego pliku.",
       false},
      {{okCannotWrite, ENOSPC}, "Nie można zapisać pliku: brak miejsca na dysku.", false},
      {{okCannotCreate, EEXIST},
       "Nie można utworzyć pliku: wszystkie nazwy pliku są już zajęte.",
       false},
      {{okAlreadyDownloading}, "Ten plik jest już pobierany.", false},
      {{okOtherLinksPart},
       "Plik częściowy o tej nazwie należy do innego pobierania: nic nie zmieniono.",
       false},
      {{okOutOfMemory}, "Brak pamięci: pobieranie przerwane.", false},
      {{okInternalError}, "Błąd programu: pobieranie przerwane.", false},
      {{okMalformedAnswer, maTwoLengths},
       "Serwer przysłał błędną odpowiedź: dwie różne długości.",
       false},
      {{okMalformedAnswer, maNegativeLength},
       "Serwer przysłał błędną odpowiedź: ujemna długość.",
       false},
      {{okMalformedAnswer, maLengthTooLarge},
       "Serwer przysłał błędną odpowiedź: zbyt duża długość.",
       false},
      {{okMalformedAnswer, maHeadTooLong},
       "Serwer przysłał błędną odpowiedź: zbyt długi nagłówek.",
       false},
      {{okMalformedAnswer, maChunkSizeTooLarge},
       "Serwer przysłał błędną odpowiedź: zbyt duży rozmiar porcji.",
       false},
      {{okMalformedAnswer, maChunkLineTooLong},
       "Serwer przysłał błędną odpowiedź: zbyt długi wiersz porcji.",
       false},
      // A detail no answer has (a damaged queue file) is no text of its own.
      {{okMalformedAnswer, 99}, "Błąd programu: pobieranie przerwane.", false},
      {{okUnsupportedScheme},
       "Nieobsługiwany adres: pobierane są tylko adresy http:// i https://.",
       false},
      {{okCertificateInvalid, cfExpired}, "Certyfikat serwera jest nieprawidłowy: wygasł.", false},
      {{okCertificateInvalid, cfNotYetValid},
       "Certyfikat serwera jest nieprawidłowy: nie jest jeszcze ważny.",
       false},
      {{okCertificateInvalid, cfWrongName},
       "Certyfikat serwera jest nieprawidłowy: wystawiono go dla innej nazwy.",
       false},
      {{okCertificateInvalid, cfSelfSigned},
       "Certyfikat serwera jest nieprawidłowy: podpisał go sam serwer.",
       false},
      {{okCertificateInvalid, cfUnknownIssuer},
       "Certyfikat serwera jest nieprawidłowy: wystawił go nieznany wystawca.",
       false},
      {{okCertificateInvalid, cfOther},
       "Certyfikat serwera jest nieprawidłowy: nie można mu zaufać.",
       false},
      {{okSecureConnectionFailed},
       "Nie udało się nawiązać bezpiecznego połączenia z serwerem.",
       false},
      {{okProxyRefused, 407}, "Serwer pośredniczący odmówił (kod 407).", false},
      {{okProxyRefused, 503}, "Serwer pośredniczący odmówił (kod 503).", true},
      {{okUnsupportedProxy},
       "Nieobsługiwany serwer pośredniczący: obsługiwane są tylko adresy http://.",
       false},
  };
  // The expected text names each case in a failure report, since many cases share a kind and
  // differ only in their code or name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OutcomeText(c.outcome), c.text);
    EXPECT_EQ(OutcomeMayPass(c.outcome), c.mayPass);
  }
}

// TransportFailure gives at most one outcome for the facts of one request, and std::nullopt when
// the transport is not at fault, as for a complete answer. The cases fix its order: ENOMEM and a
// malformed-answer detail win whatever the connection shows, and a proxy status wins even over a
// complete body (the 407 case). Whether a connection was made splits ETIMEDOUT: okNoConnection
// without one, okTimedOut with one.
TEST(RunOutcome, TransportFailureIsClassifiedOnce) {
  struct Case {
    TTransportFacts facts;
    std::optional<TRunOutcome> expected;
  };
  // Braced facts fill the fields in declaration order, and left-out trailing fields keep their
  // defaults. The later cases add, in this order, the ma, ar, tls and cf values and then a proxy
  // status, as in the 403 case.
  const Case cases[] = {
      // statusLine, connected, complete, tooLarge, firstError
      {{true, true, true, false, 0}, std::nullopt},
      {{false, false, false, false, ECONNREFUSED}, TRunOutcome{okNoConnection}},
      {{false, false, false, false, ETIMEDOUT}, TRunOutcome{okNoConnection}},
      {{false, true, false, false, ETIMEDOUT}, TRunOutcome{okTimedOut}},
      {{false, true, false, false, 0}, TRunOutcome{okNoAnswer}},
      {{true, true, false, false, ETIMEDOUT}, TRunOutcome{okTimedOut}},
      {{true, true, false, false, ECONNRESET}, TRunOutcome{okCutShort}},
      {{true, true, false, true, 0}, TRunOutcome{okAnswerTooLarge}},
      // An exception inside the request, told by the client as ENOMEM: never the network's.
      {{true, true, false, false, ENOMEM}, TRunOutcome{okOutOfMemory}},
      {{false, false, false, false, ENOMEM}, TRunOutcome{okOutOfMemory}},
      // malformed, refused: never the network's, whatever else the request shows.
      {{true, true, false, false, 0, maTwoLengths}, TRunOutcome{okMalformedAnswer, maTwoLengths}},
      {{false, true, false, false, ECONNRESET, maHeadTooLong},
       TRunOutcome{okMalformedAnswer, maHeadTooLong}},
      // A secure connection that failed: its own kinds, although the connection was made.
      {{false, true, false, false, EPROTO, maNone, arNone, tlsCertificate, cfWrongName},
       TRunOutcome{okCertificateInvalid, cfWrongName}},
      {{false, true, false, false, EPROTO, maNone, arNone, tlsHandshake},
       TRunOutcome{okSecureConnectionFailed}},
      {{false, true, false, false, EPROTO, maNone, arNone, tlsOldProtocol},
       TRunOutcome{okOutdatedTls}},
      // A proxy that would not pass the request on, and one the client does not speak to.
      {{false, true, false, false, ECONNREFUSED, maNone, arNone, tlsNone, cfNone, 403},
       TRunOutcome{okProxyRefused, 403}},
      {{true, true, true, false, 0, maNone, arNone, tlsNone, cfNone, 407},
       TRunOutcome{okProxyRefused, 407}},
      {{false, false, false, false, EPROTONOSUPPORT, maNone, arProxyScheme},
       TRunOutcome{okUnsupportedProxy}},
      {{false, false, false, false, EPROTONOSUPPORT, maNone, arOtherScheme},
       TRunOutcome{okUnsupportedScheme}},
  };
  // The message prints only three of the facts. A case that fails on any other fact shows only
  // through its expected and actual outcomes.
  for (const Case& c : cases) {
    EXPECT_EQ(TransportFailure(c.facts), c.expected)
        << c.facts.StatusLineArrived << " " << c.facts.Connected << " " << c.facts.FirstError;
  }
}

// A sink that runs out of memory in the middle of a body.
class TThrowingSink : public TBodySink {
 public:
  // Accepting every body start lets the request reach Write. Write then throws on the first body
  // bytes, and the test below expects the client to report this as FirstError ENOMEM rather than
  // let the exception out of SendRequest.
  bool BeginBody(int, TBodyFraming, std::int64_t) override { return true; }
  int Write(const char*, std::size_t) override { throw std::bad_alloc(); }
};

// The 100000-byte body makes the throw come after the status line, while the connection stands.
// The facts therefore look like a transfer broken mid-body, and only the errno keeps the outcome
// from being taken for a network failure.
TEST(RunOutcome, ExceptionInsideARequestIsOutOfMemoryNotTheNetwork) {
  TLoopbackServer server(TScriptedReply()
                             .Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n")
                             .SendPattern(100000));
  THTTPSend http;
  TThrowingSink sink;
  http.SetBodySink(&sink);
  EXPECT_FALSE(http.SendRequest("GET", server.Url("/f")));
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(http.FirstError(), ENOMEM);
  // The facts are passed by position: StatusLineArrived, Connected, BodyComplete,
  // DocumentTooLarge, FirstError. The fields after them keep their defaults, so no malformed
  // detail or TLS failure can win here.
  const auto failure =
      TransportFailure({http.StatusLineArrived(), http.Connected(), http.BodyComplete(),
                        http.DocumentTooLarge(), http.FirstError()});
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Kind, okOutOfMemory);
  // Unlike a body cut short by the network, out of memory is not retried.
  EXPECT_FALSE(OutcomeMayPass(*failure));
}

// The client's typed facts, request by request: whether the connection was made, and the first
// errno of that request only; a real 500 is an answer, never "no connection".
TEST(RunOutcome, ClientFactsAreTypedAndPerRequest) {
  // The server in the inner block is destroyed at its closing brace. The URL kept from it then
  // names a port where nothing listens, so the first case is refused at connect.
  std::string deadUrl;
  {
    TLoopbackServer gone(TScriptedReply{});
    deadUrl = gone.Url("/f");
  }
  // The two scripted replies serve successive connections. The first closes without a byte and the
  // second answers 500, so the second and third cases depend on running in this order.
  TLoopbackServer server(
      {TScriptedReply{},
       TScriptedReply().Send("HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nno")});
  // One client serves all three requests, which is what shows the facts belong to each request
  // alone. After the refused connect, Connected must be true again. After the reset, the 500 must
  // report FirstError 0.
  THTTPSend http;
  struct Case {
    const char* name;
    std::string url;
    bool connected;
    int firstError;
    std::optional<TRunOutcome> failure;
  };
  const Case cases[] = {
      {"nothing listens", deadUrl, false, ECONNREFUSED, TRunOutcome{okNoConnection}},
      {"closed without an answer", server.Url("/f"), true, ECONNRESET, TRunOutcome{okNoAnswer}},
      {"a real 500", server.Url("/f"), true, 0, std::nullopt},
  };
  // SendRequest's result is ignored; only the facts and their classification are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http.SendRequest("GET", c.url);
    EXPECT_EQ(http.Connected(), c.connected);
    EXPECT_EQ(http.FirstError(), c.firstError);
    EXPECT_EQ(TransportFailure({http.StatusLineArrived(), http.Connected(), http.BodyComplete(),
                                http.DocumentTooLarge(), http.FirstError()}),
              c.failure);
  }
  // After the loop ResultCode is that of the last request, the real 500.
  EXPECT_EQ(http.ResultCode(), 500);
}

// Names each verdict so EXPECT_STREQ prints words when verdicts differ. "?" comes back only for a
// value outside the listed enumerators.
const char* Name(TResumeVerdict verdict) {
  switch (verdict) {
    case TResumeVerdict::rvWhole:
      return "whole";
    case TResumeVerdict::rvContinue:
      return "continue";
    case TResumeVerdict::rvCommit:
      return "commit";
    case TResumeVerdict::rvStartOver:
      return "start over";
    case TResumeVerdict::rvMismatch:
      return "mismatch";
    case TResumeVerdict::rvNotFile:
      return "not the file";
  }
  return "?";
}

// In these cases the first number of an ask is the bytes the part holds and the second is the
// first byte asked for, as the whole ask shows: it holds 1000 and asks from 999. The answer holds
// a status, Content-Range, validator and length. With half, "bytes 400-999/1000" at 600 bytes and
// the same validator continues at 400. An earlier start of 100 still continues at 100. A later
// start of 500 would leave bytes 400 to 499 missing, so it starts over.
TEST(ResumeVerdict, AnswersToAResumedRequest) {
  using enum TResumeVerdict;
  const TPartIdentity tagged{"k", 1000, "\"v1\""};
  const TPartIdentity untagged{"k", 1000, ""};
  const TResumeAsk half{tagged, 400, 400};
  const TResumeAsk halfUntagged{untagged, 400, 400};
  // A part that holds every byte asks for the last one.
  const TResumeAsk whole{tagged, 1000, 999};
  const TResumeAsk fresh{};
  struct Case {
    const char* name;
    TResumeAsk ask;
    TResumeAnswer answer;
    TResumeVerdict expected;
    // First defaults to 0 and is checked only where continuing is expected.
    std::int64_t first = 0;
  };
  // Each answer's length matches its range, 400-999 being 600 bytes; "length disagrees" sends 500
  // for that range and must start over. A 200 continues from 0 only when both validator and length
  // match the identity: "v2" or 900 bytes gives rvWhole.
  const Case cases[] = {
      {"fresh 200", fresh, {200, "", "\"v1\"", 1000}, rvWhole},
      {"fresh 206 of the whole file", fresh, {206, "bytes 0-999/1000", "", 1000}, rvWhole},
      {"fresh 206 of a part", fresh, {206, "bytes 0-499/1000", "", 500}, rvMismatch},
      {"fresh 416 unasked", fresh, {416, "bytes */1000", "", 0}, rvNotFile},
      {"fresh 204", fresh, {204, "", "", -1}, rvNotFile},
      {"range answered whole", half, {200, "", "\"v2\"", 1000}, rvWhole},
      {"same file answered whole", half, {200, "", "\"v1\"", 1000}, rvContinue, 0},
      {"answered whole, no validator kept", halfUntagged, {200, "", "", 1000}, rvWhole},
      {"answered whole, other length", half, {200, "", "\"v1\"", 900}, rvWhole},
      {"continues", half, {206, "bytes 400-999/1000", "\"v1\"", 600}, rvContinue, 400},
      {"continues, no validator kept",
       halfUntagged,
       {206, "bytes 400-999/1000", "", 600},
       rvContinue,
       400},
      {"validator dropped", half, {206, "bytes 400-999/1000", "", 600}, rvStartOver},
      {"validator changed", half, {206, "bytes 400-999/1000", "\"v2\"", 600}, rvStartOver},
      {"total changed", half, {206, "bytes 400-1199/1200", "\"v1\"", 800}, rvStartOver},
      {"range unreadable", half, {206, "bytes 1000-999/1000", "\"v1\"", 0}, rvStartOver},
      {"no Content-Range", half, {206, "", "\"v1\"", 600}, rvStartOver},
      {"earlier first byte", half, {206, "bytes 100-999/1000", "\"v1\"", 900}, rvContinue, 100},
      {"later first byte", half, {206, "bytes 500-999/1000", "\"v1\"", 500}, rvStartOver},
      {"length disagrees", half, {206, "bytes 400-999/1000", "\"v1\"", 500}, rvStartOver},
      {"416 other total (file shrank)", half, {416, "bytes */300", "", 0}, rvStartOver},
      {"416 without Content-Range", half, {416, "", "", 0}, rvStartOver},
      {"416 same total, part short", half, {416, "bytes */1000", "", 0}, rvStartOver},
      {"whole part, last byte", whole, {206, "bytes 999-999/1000", "\"v1\"", 1}, rvCommit},
      {"whole part, last byte of another",
       whole,
       {206, "bytes 999-999/1000", "\"v2\"", 1},
       rvStartOver},
      {"whole part, 416 same total", whole, {416, "bytes */1000", "", 0}, rvCommit},
      {"whole part, unreadable range",
       whole,
       {206, "bytes 1000-999/1000", "\"v1\"", 0},
       rvStartOver},
      {"whole part, grown file", whole, {206, "bytes 999-1999/2000", "\"v1\"", 1001}, rvStartOver},
      {"server error", half, {503, "", "", 10}, rvNotFile},
  };
  // DecideResume's verdict is compared by name. First, the offset at which the body's bytes land,
  // matters only for rvContinue, so only then is it checked.
  for (const Case& c : cases) {
    const TResumeDecision decision = DecideResume(c.ask, c.answer);
    EXPECT_STREQ(Name(decision.Verdict), Name(c.expected)) << c.name;
    if (c.expected == rvContinue) {
      EXPECT_EQ(decision.First, c.first) << c.name;
    }
  }
}

// "Range: bytes=1000-" about a file of 1000 bytes: only an answer that names that very total, or
// announces that very length from the first byte, shows it whole.
TEST(ResumeVerdict, AnswersPastTheEndOfAFinishedFile) {
  // The held size is the first argument of ShowsWholeFile, and the answer is one to a request
  // starting at that size.
  struct Case {
    const char* name;
    std::int64_t size;
    TResumeAnswer answer;
    bool whole;
  };
  const Case cases[] = {
      {"416 of that total", 1000, {416, "bytes */1000", "", 0}, true},
      {"416 of a longer file", 1000, {416, "bytes */1200", "", 0}, false},
      {"416 of a shorter file", 1000, {416, "bytes */999", "", 0}, false},
      {"416 without Content-Range", 1000, {416, "", "", 0}, false},
      {"416 naming a range", 1000, {416, "bytes 0-999/1000", "", 0}, false},
      {"200 of that length", 1000, {200, "", "\"v\"", 1000}, true},
      {"200 of another length", 1000, {200, "", "", 1200}, false},
      {"200 without length", 1000, {200, "", "", -1}, false},
      {"206 past the end of a longer file", 1000, {206, "bytes 1000-1199/1200", "", 200}, false},
      {"206 of the whole file", 1000, {206, "bytes 0-999/1000", "", 1000}, true},
      {"206 of a part of that total", 1000, {206, "bytes 0-499/1000", "", 500}, false},
      {"server error", 1000, {503, "", "", 1000}, false},
      {"empty file", 0, {416, "bytes */0", "", 0}, false},
  };
  // The case name is printed with any mismatch, since several answers differ only in a total or a
  // range.
  for (const Case& c : cases) {
    EXPECT_EQ(ShowsWholeFile(c.size, c.answer), c.whole) << c.name;
  }
}

}  // namespace
