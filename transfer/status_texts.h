#pragma once

#include <QCoreApplication>
#include <QString>
#include <string>

// The status bar texts of a run, in Polish (UTF-8): the source texts of the translations, which
// StatusText looks up in the catalogue of the user's language.
namespace status_text {
inline constexpr char Starting[] = QT_TRANSLATE_NOOP("status_text", "Rozpoczynanie pobierania...");
inline constexpr char Downloading[] = QT_TRANSLATE_NOOP("status_text", "Pobieranie: %1");
inline constexpr char Resuming[] = QT_TRANSLATE_NOOP("status_text", "Wznowione pobieranie: %1");
inline constexpr char Success[] =
    QT_TRANSLATE_NOOP("status_text", "Pobieranie zakończone sukcesem!");
// After Success, with the name, when the file was saved under another name than its title's.
inline constexpr char SavedAs[] = QT_TRANSLATE_NOOP("status_text", " Zapisano jako: %1");
inline constexpr char NotFound[] = QT_TRANSLATE_NOOP("status_text", "Nie odnaleziono pliku.");
inline constexpr char PageMissing[] =
    QT_TRANSLATE_NOOP("status_text", "Nie ma strony pliku (kod 404).");
inline constexpr char PageMoved[] =
    QT_TRANSLATE_NOOP("status_text", "Strona pliku została przeniesiona (kod %1).");
inline constexpr char ServiceCode[] =
    QT_TRANSLATE_NOOP("status_text", "Serwis odpowiedział kodem %1.");
inline constexpr char FileServerCode[] =
    QT_TRANSLATE_NOOP("status_text", "Serwer pliku odpowiedział kodem %1.");
inline constexpr char NoConnection[] =
    QT_TRANSLATE_NOOP("status_text", "Brak połączenia z serwerem.");
// "Brak połączenia z serwerem example.com:443."
inline constexpr char NoConnectionTo[] =
    QT_TRANSLATE_NOOP("status_text", "Brak połączenia z serwerem %1.");
inline constexpr char NoProxyConnection[] =
    QT_TRANSLATE_NOOP("status_text", "Brak połączenia z serwerem pośredniczącym %1.");
inline constexpr char TimedOut[] =
    QT_TRANSLATE_NOOP("status_text", "Przekroczono czas oczekiwania na serwer.");
inline constexpr char NoAnswer[] =
    QT_TRANSLATE_NOOP("status_text", "Serwer nie przysłał poprawnej odpowiedzi.");
inline constexpr char BadInfo[] =
    QT_TRANSLATE_NOOP("status_text", "Informacja o pliku jest uszkodzona.");
inline constexpr char NoAddress[] =
    QT_TRANSLATE_NOOP("status_text", "Informacja o pliku nie zawiera jego adresu.");
inline constexpr char RedirectWithoutAddress[] =
    QT_TRANSLATE_NOOP("status_text", "Przekierowanie bez adresu.");
inline constexpr char TooManyRedirects[] =
    QT_TRANSLATE_NOOP("status_text", "Zbyt wiele przekierowań.");
inline constexpr char CutShort[] =
    QT_TRANSLATE_NOOP("status_text", "Pobieranie przerwane: plik niepełny.");
inline constexpr char CannotCreate[] =
    QT_TRANSLATE_NOOP("status_text", "Nie można utworzyć pliku: %1.");
inline constexpr char CannotWrite[] =
    QT_TRANSLATE_NOOP("status_text", "Nie można zapisać pliku: %1.");
inline constexpr char Cancelled[] = QT_TRANSLATE_NOOP("status_text", "Pobieranie anulowane.");
inline constexpr char CannotResume[] =
    QT_TRANSLATE_NOOP("status_text", "Serwer nie wznowił pobierania: plik częściowy zachowany.");
// " Ponowna próba 1 z 3 za 2 s...", after the reason of the failed try.
inline constexpr char RetryIn[] =
    QT_TRANSLATE_NOOP("status_text", " Ponowna próba %1 z %2 za %3 s...");
// " (próba 2 z 4)", after the texts of a try that repeats a failed one.
inline constexpr char TryOf[] = QT_TRANSLATE_NOOP("status_text", " (próba %1 z %2)");
// The same for a run that tries until it is stopped.
inline constexpr char RetryWithoutEnd[] =
    QT_TRANSLATE_NOOP("status_text", " Ponowna próba %1 za %2 s...");
inline constexpr char TryWithoutEnd[] = QT_TRANSLATE_NOOP("status_text", " (próba %1)");
inline constexpr char AlreadyDownloading[] =
    QT_TRANSLATE_NOOP("status_text", "Ten plik jest już pobierany.");
inline constexpr char AnswerTooLarge[] =
    QT_TRANSLATE_NOOP("status_text", "Odpowiedź serwera jest zbyt duża.");
inline constexpr char OutOfMemory[] =
    QT_TRANSLATE_NOOP("status_text", "Brak pamięci: pobieranie przerwane.");
// A body compressed although the request asked for the file as it is.
inline constexpr char UnwantedEncoding[] = QT_TRANSLATE_NOOP(
    "status_text",
    "Serwer przysłał plik skompresowany, o co nie proszono: plik nie został zapisany.");
// The ".part" of this name keeps the bytes of another link's download.
inline constexpr char OtherLinksPart[] = QT_TRANSLATE_NOOP(
    "status_text", "Plik częściowy o tej nazwie należy do innego pobierania: nic nie zmieniono.");
// Between the two figures of the megabytes read-out: "1,2305 MB z 4,5 MB".
inline constexpr char MegabytesOf[] = QT_TRANSLATE_NOOP("status_text", " MB z ");
inline constexpr char NotALink[] =
    QT_TRANSLATE_NOOP("status_text", "To nie jest link do pliku w serwisie.");
// "Serwer przysłał błędną odpowiedź: dwie różne długości.": one of the texts below for %1.
inline constexpr char MalformedAnswer[] =
    QT_TRANSLATE_NOOP("status_text", "Serwer przysłał błędną odpowiedź: %1.");
inline constexpr char TwoLengths[] = QT_TRANSLATE_NOOP("status_text", "dwie różne długości");
inline constexpr char NegativeLength[] = QT_TRANSLATE_NOOP("status_text", "ujemna długość");
inline constexpr char LengthTooLarge[] = QT_TRANSLATE_NOOP("status_text", "zbyt duża długość");
inline constexpr char HeadTooLong[] = QT_TRANSLATE_NOOP("status_text", "zbyt długi nagłówek");
inline constexpr char ChunkSizeTooLarge[] =
    QT_TRANSLATE_NOOP("status_text", "zbyt duży rozmiar porcji");
inline constexpr char ChunkLineTooLong[] =
    QT_TRANSLATE_NOOP("status_text", "zbyt długi wiersz porcji");
inline constexpr char UnsupportedScheme[] = QT_TRANSLATE_NOOP(
    "status_text", "Nieobsługiwany adres: pobierane są tylko adresy http:// i https://.");
// "Certyfikat serwera jest nieprawidłowy: wygasł.": one of the texts below for %1.
inline constexpr char CertificateInvalid[] =
    QT_TRANSLATE_NOOP("status_text", "Certyfikat serwera jest nieprawidłowy: %1.");
inline constexpr char CertificateExpired[] = QT_TRANSLATE_NOOP("status_text", "wygasł");
inline constexpr char CertificateNotYetValid[] =
    QT_TRANSLATE_NOOP("status_text", "nie jest jeszcze ważny");
inline constexpr char CertificateWrongName[] =
    QT_TRANSLATE_NOOP("status_text", "wystawiono go dla innej nazwy");
inline constexpr char CertificateSelfSigned[] =
    QT_TRANSLATE_NOOP("status_text", "podpisał go sam serwer");
inline constexpr char CertificateUnknownIssuer[] =
    QT_TRANSLATE_NOOP("status_text", "wystawił go nieznany wystawca");
inline constexpr char CertificateOther[] = QT_TRANSLATE_NOOP("status_text", "nie można mu zaufać");
// "Serwer pośredniczący odmówił (kod 407)."
inline constexpr char ProxyRefused[] =
    QT_TRANSLATE_NOOP("status_text", "Serwer pośredniczący odmówił (kod %1).");
inline constexpr char Paused[] = QT_TRANSLATE_NOOP("status_text", "Pobieranie wstrzymane.");
inline constexpr char AlreadyThere[] = QT_TRANSLATE_NOOP("status_text", "Plik już jest: %1");
inline constexpr char AlreadyComplete[] =
    QT_TRANSLATE_NOOP("status_text", "Plik jest już pobrany w całości: %1");
inline constexpr char AnswerMismatch[] =
    QT_TRANSLATE_NOOP("status_text", "Odpowiedź serwera nie pasuje do zapytania.");
inline constexpr char OutputIsFolder[] =
    QT_TRANSLATE_NOOP("status_text", "Podana ścieżka jest folderem: %1");
inline constexpr char UnsupportedProxy[] = QT_TRANSLATE_NOOP(
    "status_text", "Nieobsługiwany serwer pośredniczący: obsługiwane są tylko adresy http://.");
inline constexpr char SecureConnectionFailed[] =
    QT_TRANSLATE_NOOP("status_text", "Nie udało się nawiązać bezpiecznego połączenia z serwerem.");
inline constexpr char OutdatedTls[] = QT_TRANSLATE_NOOP(
    "status_text",
    "Serwer obsługuje tylko przestarzałe wersje TLS (1.0 lub 1.1): połączenie nie byłoby "
    "bezpieczne.");
inline constexpr char InternalError[] =
    QT_TRANSLATE_NOOP("status_text", "Błąd programu: pobieranie przerwane.");

// One of the texts above in the user's language; safe on any thread.
inline QString StatusText(const char* text) {
  return QCoreApplication::translate("status_text", text);
}
inline std::string StatusString(const char* text) { return StatusText(text).toStdString(); }
}  // namespace status_text
