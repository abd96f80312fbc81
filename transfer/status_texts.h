#pragma once

// The status bar texts of a run, in Polish (UTF-8).
namespace status_text {
inline constexpr char Starting[] = "Rozpoczynanie pobierania...";
inline constexpr char Downloading[] = "Pobieranie: ";
inline constexpr char Resuming[] = "Wznowione pobieranie: ";
inline constexpr char Success[] = "Pobieranie zakończone sukcesem!";
// After Success, with the name, when the file was saved under another name than its title's.
inline constexpr char SavedAs[] = " Zapisano jako: ";
inline constexpr char NotFound[] = "Nie odnaleziono pliku.";
inline constexpr char PageMissing[] = "Nie ma strony pliku (kod 404).";
inline constexpr char PageMoved[] = "Strona pliku została przeniesiona (kod ";
inline constexpr char ServiceCode[] = "Serwis odpowiedział kodem ";
inline constexpr char FileServerCode[] = "Serwer pliku odpowiedział kodem ";
inline constexpr char NoConnection[] = "Brak połączenia z serwerem.";
inline constexpr char TimedOut[] = "Przekroczono czas oczekiwania na serwer.";
inline constexpr char NoAnswer[] = "Serwer nie przysłał poprawnej odpowiedzi.";
inline constexpr char BadInfo[] = "Informacja o pliku jest uszkodzona.";
inline constexpr char NoAddress[] = "Informacja o pliku nie zawiera jego adresu.";
inline constexpr char RedirectWithoutAddress[] = "Przekierowanie bez adresu.";
inline constexpr char TooManyRedirects[] = "Zbyt wiele przekierowań.";
inline constexpr char CutShort[] = "Pobieranie przerwane: plik niepełny.";
inline constexpr char CannotCreate[] = "Nie można utworzyć pliku: ";
inline constexpr char CannotWrite[] = "Nie można zapisać pliku: ";
inline constexpr char Cancelled[] = "Pobieranie anulowane.";
inline constexpr char CannotResume[] = "Serwer nie wznowił pobierania: plik częściowy zachowany.";
// " Ponowna próba 1 z 3 za 2 s...", after the reason of the failed try.
inline constexpr char RetryIn[] = " Ponowna próba %1 z %2 za %3 s...";
// " (próba 2 z 4)", after the texts of a try that repeats a failed one.
inline constexpr char TryOf[] = " (próba %1 z %2)";
inline constexpr char AlreadyDownloading[] = "Ten plik jest już pobierany.";
inline constexpr char AnswerTooLarge[] = "Odpowiedź serwera jest zbyt duża.";
inline constexpr char OutOfMemory[] = "Brak pamięci: pobieranie przerwane.";
// A body compressed although the request asked for the file as it is.
inline constexpr char UnwantedEncoding[] =
    "Serwer przysłał plik skompresowany, o co nie proszono: plik nie został zapisany.";
// The ".part" of this name keeps the bytes of another link's download.
inline constexpr char OtherLinksPart[] =
    "Plik częściowy o tej nazwie należy do innego pobierania: nic nie zmieniono.";
inline constexpr char InternalError[] = "Błąd programu: pobieranie przerwane.";
}  // namespace status_text
