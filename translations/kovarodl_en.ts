<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pl">
<context>
    <name>CommandLine</name>
    <message>
        <source>kovarodl: %1 (zobacz: kovarodl --help)</source>
        <translation>kovarodl: %1 (see: kovarodl --help)</translation>
    </message>
    <message>
        <source>opcja %1 wymaga argumentu</source>
        <translation>option %1 requires an argument</translation>
    </message>
    <message>
        <source>nieznana opcja „%1”</source>
        <translation>unknown option &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Nie można odczytać listy linków: %1</source>
        <translation>Cannot read the list of links: %1</translation>
    </message>
    <message>
        <source>brak linków</source>
        <translation>no links given</translation>
    </message>
    <message>
        <source>Brak linków do pobrania.</source>
        <translation>No links to download.</translation>
    </message>
    <message>
        <source>Nie rozpoznano linku do pliku.</source>
        <translation>Not a recognised file link.</translation>
    </message>
    <message>
        <source>Przerwano.</source>
        <translation>Interrupted.</translation>
    </message>
    <message>
        <source>kovarodl: brak ekranu (DISPLAY ani WAYLAND_DISPLAY nie są ustawione); bez okna pobiera kovarodl --cli LINK</source>
        <translation>kovarodl: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); kovarodl --cli LINK downloads without a window</translation>
    </message>
    <message>
        <source>kovarodl: okno programu nie przyjęło wszystkich linków (przyjęło %1 z %2).</source>
        <translation>kovarodl: the program&apos;s window did not take every link (it took %1 of %2).</translation>
    </message>
    <message>
        <source>nie można odczytać pliku certyfikatów „%1”</source>
        <translation>cannot read the certificate file &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Uwaga: certyfikaty serwerów nie są sprawdzane (--no-check-certificate): każdy może się pod nie podszyć.</source>
        <translation>Warning: server certificates are not checked (--no-check-certificate): anyone can pose as the server.</translation>
    </message>
    <message numerus="yes">
        <source>Pobrano: %n plików, %1 w %2 s (%3 MB/s); niepowodzenia: %4</source>
        <translation>
            <numerusform>Downloaded: %n file, %1 in %2 s (%3 MB/s); failures: %4</numerusform>
            <numerusform>Downloaded: %n files, %1 in %2 s (%3 MB/s); failures: %4</numerusform>
        </translation>
    </message>
    <message>
        <source>z -O tylko jeden link</source>
        <translation>only one link with -O</translation>
    </message>
    <message>
        <source>nieprawidłowa wartość opcji %1: „%2”</source>
        <translation>invalid value of option %1: &quot;%2&quot;</translation>
    </message>
    <message>
        <source>pobieranie bez okna</source>
        <translation>download without a window</translation>
    </message>
    <message>
        <source>PLIK</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>linki z PLIKU, po jednym w wierszu (puste i zaczynające się od # pomija); -i - czyta standardowe wejście</source>
        <translation>read links from FILE, one per line (skipping blank lines and lines starting with #); -i - reads standard input</translation>
    </message>
    <message>
        <source>FOLDER</source>
        <translation>FOLDER</translation>
    </message>
    <message>
        <source>zapis do FOLDERU (tworzonego, gdy go nie ma) zamiast &quot;Pobrane Pliki&quot;</source>
        <translation>save into FOLDER (created if missing) instead of &quot;Pobrane Pliki&quot;</translation>
    </message>
    <message>
        <source>nie pobiera pliku, którego nazwa jest już zajęta (kod wyjścia 0)</source>
        <translation>do not download a file whose name is already taken (exit code 0)</translation>
    </message>
    <message>
        <source>najwyżej N prób pobrania każdego pliku (domyślnie 4, z przerwami 1, 2 i 4 s); 0 albo inf: bez końca</source>
        <translation>try each file at most N times (default 4, waiting 1, 2 and 4 s between); 0 or inf: without end</translation>
    </message>
    <message>
        <source>SEKUNDY</source>
        <translation>SECONDS</translation>
    </message>
    <message>
        <source>SZYBKOŚĆ</source>
        <translation>RATE</translation>
    </message>
    <message>
        <source>najwyżej N połączeń naraz przy jednym pliku (1 do 16, domyślnie 4)</source>
        <translation>at most N connections at once for one file (1 to 16, default 4)</translation>
    </message>
    <message>
        <source>wypisuje tylko niepowodzenia; z -v wygrywa późniejsza</source>
        <translation>print failures only; with -v, the later one wins</translation>
    </message>
    <message>
        <source>wypisuje też nagłówki żądań (wiersze od &gt;) i odpowiedzi (od &lt;), z ukrytymi ciasteczkami i hasłami</source>
        <translation>also print the heads of requests (lines starting with &gt;) and answers (with &lt;), cookies and passwords hidden</translation>
    </message>
    <message>
        <source>serwerom https:// ufa, gdy ich certyfikat poświadcza któryś z certyfikatów PLIKU (PEM), zamiast magazynu zaufanych certyfikatów systemu</source>
        <translation>trust https:// servers whose certificate one of the certificates in FILE (PEM) vouches for, in place of the system&apos;s trusted certificates</translation>
    </message>
    <message>
        <source>nie sprawdza certyfikatów serwerów https:// (niebezpieczne)</source>
        <translation>do not check the certificates of https:// servers (unsafe)</translation>
    </message>
    <message>
        <source>wersja programu</source>
        <translation>show the program&apos;s version</translation>
    </message>
    <message>
        <source>ta pomoc</source>
        <translation>show this help</translation>
    </message>
    <message>
        <source>koniec opcji: dalej same linki</source>
        <translation>end of options: only links follow</translation>
    </message>
    <message>
        <source>opcja %1 nie przyjmuje argumentu</source>
        <translation>option %1 takes no argument</translation>
    </message>
    <message>
        <source>plik „%1” nie zawiera żadnego certyfikatu</source>
        <translation>the file &quot;%1&quot; holds no certificate</translation>
    </message>
    <message>
        <source>Nie pobrano %1: %2</source>
        <translation>Not downloaded %1: %2</translation>
    </message>
    <message>
        <source>najdłuższe czekanie na sieć (ułamki po kropce, domyślnie 5.555); 0: bez limitu</source>
        <translation>the longest wait for the network (fractions after a dot, default 5.555); 0: no limit</translation>
    </message>
    <message>
        <source>najwyżej SZYBKOŚĆ bajtów na sekundę; po liczbie k to 1024, m to 1048576, g to 1073741824 (np. 1.5m); 0: bez limitu</source>
        <translation>at most RATE bytes a second; k after the number is 1024, m is 1048576, g is 1073741824 (e.g. 1.5m); 0: no limit</translation>
    </message>
    <message>
        <source>zapis jedynego pliku jako PLIK (względem bieżącego katalogu), w miejsce pliku, który tam jest; do urządzenia lub potoku (np. /dev/null) pisze, FOLDER/ zapisuje w folderze; -O - wypisuje plik na standardowe wyjście</source>
        <translation>save the one file as FILE (relative to the current directory), replacing the file that is there; writes into a device or a pipe (e.g. /dev/null), FOLDER/ saves in the folder; -O - writes the file to standard output</translation>
    </message>
    <message>
        <source>nie pobiera pliku, który już jest pobrany w całości (kod wyjścia 0); przerwane pobieranie jest wznawiane zawsze, także bez tej opcji</source>
        <translation>do not download a file that is already complete (exit code 0); an interrupted download is always resumed, also without this option</translation>
    </message>
    <message>
        <source>Kody wyjścia (przy kilku niepowodzeniach, poza 0 i 1, wygrywa najniższy):
  0    wszystkie pliki pobrane w całości (z -nc także pominięte)
  1    błąd ogólny (między innymi tekst, który nie jest linkiem do pliku w serwisie
       ani adresem http(s))
  2    błędne wywołanie (brak linków, nieznana opcja, zła wartość opcji)
  3    nie można zapisać pliku (brak miejsca, brak folderu, plik już pobierany)
  4    błąd sieci (brak połączenia, brak odpowiedzi, przekroczony czas, przerwany transfer)
  5    nieprawidłowy certyfikat serwera albo nieudane bezpieczne połączenie
  7    błąd protokołu (uszkodzona albo niechciana odpowiedź)
  8    serwer odpowiedział błędem (także &quot;nie odnaleziono pliku&quot;)
  130  przerwane (Ctrl+C lub sygnał zakończenia); wygrywa z każdym innym kodem
</source>
        <translation>Exit codes (when several downloads fail, the lowest code other than 0 and 1
wins):
  0    all files downloaded completely (with -nc, also those skipped)
  1    general error (for example, text that is neither a link to a file on the
       service nor an http(s) address)
  2    invalid usage (no links, unknown option, bad value of an option)
  3    cannot save the file (disk full, missing folder, file already being
       downloaded)
  4    network error (no connection, no response, timeout, interrupted transfer)
  5    the server&apos;s certificate is invalid, or no secure connection could be made
  7    protocol error (damaged or unwanted response)
  8    the server answered with an error (including &quot;file not found&quot;)
  130  interrupted (Ctrl+C or a termination signal); overrides any other code
</translation>
    </message>
    <message>
        <source>Pobierane pliki: %1</source>
        <translation>Files downloading: %1</translation>
    </message>
    <message>
        <source>najwyżej N plików pobieranych naraz (1 do 16, domyślnie 1: po kolei); jeden wiersz postępu dla wszystkich, wiersz na koniec każdego pliku</source>
        <translation>at most N files downloaded at once (1 to 16, default 1: one after another); one progress line for them all, a line at the end of each file</translation>
    </message>
    <message>
        <source>kovarodl: nie można zapisać pliku %1</source>
        <translation>kovarodl: cannot write the file %1</translation>
    </message>
    <message>
        <source>Zapisano manifest hosta przeglądarki: %1</source>
        <translation>Browser host manifest written: %1</translation>
    </message>
    <message>
        <source>zapisuje użytkownikowi manifesty, dzięki którym rozszerzenie przeglądarki (Chromium, Chrome, Firefox) przekazuje linki programowi</source>
        <translation>writes the user&apos;s manifests through which the browser extension (Chromium, Chrome, Firefox) hands links to the program</translation>
    </message>
    <message>
        <source>Użycie: kovarodl [LINK...]
        kovarodl [OPCJE] [--] LINK...

Bez opcji otwiera okno programu (albo przekazuje linki oknu, które już działa).
Z --cli pobiera pliki spod podanych linków po kolei, bez okna, do folderu
&quot;Pobrane Pliki&quot; w bieżącym katalogu; komunikaty i postęp wypisuje na standardowe
wyjście błędów. Ctrl+C przerywa pobieranie; plik częściowy zostaje do wznowienia.

Opcje (wszystkie poza --version, --help i --install-browser-host włączają
--cli):
</source>
        <translation>Usage: kovarodl [LINK...]
       kovarodl [OPTIONS] [--] LINK...

Without options, opens the program&apos;s window (or hands the links to the window
that is already running). With --cli, downloads the files behind the given links
one after another, without a window, into the folder &quot;Pobrane Pliki&quot; in the
current directory; messages and progress go to standard error. Ctrl+C stops the
download; the partial file is kept so the download can resume.

Options (all but --version, --help and --install-browser-host imply --cli):
</translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>brak miejsca na dysku</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>plik jest za duży</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <source>brak uprawnień</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>dysk tylko do odczytu</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>zbyt długa nazwa</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>brak folderu</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>plik zapisuje inny program</source>
        <translation>another program is writing the file</translation>
    </message>
    <message>
        <source>niedozwolona nazwa</source>
        <translation>the name is not allowed</translation>
    </message>
    <message>
        <source>pod tą nazwą jest folder</source>
        <translation>a folder has this name</translation>
    </message>
    <message>
        <source>błąd wejścia-wyjścia</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>pod tą nazwą nie ma zwykłego pliku</source>
        <translation>this name is not a regular file</translation>
    </message>
    <message>
        <source>błąd systemu nr %1</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>wszystkie nazwy pliku są już zajęte</source>
        <translation>every name for the file is already taken</translation>
    </message>
    <message>
        <source>wyjście zostało zamknięte</source>
        <translation>the output was closed</translation>
    </message>
</context>
<context>
    <name>TDownloadQueue</name>
    <message>
        <source>czeka</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>pobieranie: %1%</source>
        <translation>downloading: %1%</translation>
    </message>
    <message>
        <source>pobieranie</source>
        <translation>downloading</translation>
    </message>
    <message>
        <source>pobrany</source>
        <translation>downloaded</translation>
    </message>
    <message>
        <source>błąd: %1</source>
        <translation>failed: %1</translation>
    </message>
    <message>
        <source>anulowany</source>
        <translation>cancelled</translation>
    </message>
    <message numerus="yes">
        <source>Pobrano %n plików</source>
        <translation>
            <numerusform>Downloaded %n file</numerusform>
            <numerusform>Downloaded %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n nie udało się</source>
        <translation>
            <numerusform>, %n failed</numerusform>
            <numerusform>, %n failed</numerusform>
        </translation>
    </message>
    <message>
        <source>pobrany jako: %1</source>
        <translation>downloaded as: %1</translation>
    </message>
    <message>
        <source>wstrzymany</source>
        <translation>paused</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>Wpisz słowa do wyszukania: same kropki niczego nie znajdą.</source>
        <translation>Type words to search for: dots alone find nothing.</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>Przerwij pobieranie i usuń plik częściowy (Esc); kolejka idzie dalej.
Shift+Esc zatrzymuje też kolejkę.</source>
        <translation>Stop the download and delete the partial file (Esc); the queue goes on.
Shift+Esc stops the queue too.</translation>
    </message>
    <message>
        <source>Pobieranie</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>Wyszukiwarka</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Wklej link do pliku i kliknij „Pobierz”.</source>
        <translation>Paste a link to a file and click &quot;Download&quot;.</translation>
    </message>
    <message>
        <source>Tytuł</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>Stan</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Rozmiar</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Usuń zaznaczony link z kolejki (Delete)</source>
        <translation>Remove the selected link from the queue (Delete)</translation>
    </message>
    <message>
        <source>Pobierz jeszcze raz zaznaczony link, który się nie udał</source>
        <translation>Download the selected failed link again</translation>
    </message>
    <message>
        <source>Usuń z listy pobrane, nieudane i anulowane</source>
        <translation>Remove downloaded, failed and cancelled links from the list</translation>
    </message>
    <message>
        <source>Kolejka</source>
        <translation>Queue</translation>
    </message>
    <message>
        <source>W kolejce: %1</source>
        <translation>Queued: %1</translation>
    </message>
    <message>
        <source>Plik kolejki był uszkodzony: odłożono go jako %1; kolejka jest pusta.</source>
        <translation>The queue file was damaged: it was set aside as %1; the queue is empty.</translation>
    </message>
    <message>
        <source>Przywrócono kolejkę: kliknij „Pobierz” na stronie „Kolejka”.</source>
        <translation>Queue restored: click &quot;Download&quot; on the &quot;Queue&quot; tab.</translation>
    </message>
    <message>
        <source>Typ pliku: %1</source>
        <translation>File type: %1</translation>
    </message>
    <message>
        <source>Nie pobrano: %1
%2</source>
        <translation>Not downloaded: %1
%2</translation>
    </message>
    <message>
        <source>Pobrano: %1</source>
        <translation>Downloaded: %1</translation>
    </message>
    <message>
        <source>Nie udało się otworzyć strony wyszukiwania w przeglądarce.</source>
        <translation>Could not open the search page in the browser.</translation>
    </message>
    <message>
        <source>Nie udało się otworzyć strony programu w przeglądarce.</source>
        <translation>Could not open the program&apos;s home page in the browser.</translation>
    </message>
    <message>
        <source>Nie udało się otworzyć folderu „%1”.</source>
        <translation>Could not open the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>wersja %1 · kliknij, aby otworzyć stronę programu</source>
        <translation>version %1 · click to open the program&apos;s home page</translation>
    </message>
    <message>
        <source>Nie można zapisać kolejki: %1.</source>
        <translation>Cannot save the queue: %1.</translation>
    </message>
    <message>
        <source>Wstrzymaj pobieranie i zachowaj plik częściowy; wznów je później (Ctrl+P)</source>
        <translation>Pause the download and keep the partial file; resume it later (Ctrl+P)</translation>
    </message>
    <message>
        <source>Bez limitu</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>Usunąć pobraną wcześniej część pliku (%1)?</source>
        <translation>Delete the part of the file downloaded earlier (%1)?</translation>
    </message>
    <message>
        <source>Nie można zapisać ustawień w %1.</source>
        <translation>Cannot save the settings in %1.</translation>
    </message>
    <message numerus="yes">
        <source>Pominięto %n wpisów kolejki nieznanych tej wersji programu.</source>
        <translation>
            <numerusform>Skipped %n queue entry unknown to this version of the program.</numerusform>
            <numerusform>Skipped %n queue entries unknown to this version of the program.</numerusform>
        </translation>
    </message>
    <message>
        <source>plik</source>
        <comment>file type</comment>
        <translation>file</translation>
    </message>
    <message>
        <source>Folder pobierania</source>
        <translation>Download folder</translation>
    </message>
    <message>
        <source>Otwórz folder pobierania: %1</source>
        <translation>Open the download folder: %1</translation>
    </message>
    <message>
        <source>Następne pobrania trafią do folderu „%1”.</source>
        <translation>The next downloads will go to the folder &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Wzięto link ze schowka: %1</source>
        <translation>Link taken from the clipboard: %1</translation>
    </message>
    <message>
        <source>&amp;Pobierz</source>
        <translation>&amp;Download</translation>
    </message>
    <message>
        <source>&amp;Anuluj</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Szukaj</source>
        <translation>&amp;Search</translation>
    </message>
    <message>
        <source>&amp;Usuń</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>P&amp;onów</source>
        <translation>Re&amp;try</translation>
    </message>
    <message>
        <source>&amp;Wyczyść zakończone</source>
        <translation>C&amp;lear finished</translation>
    </message>
    <message>
        <source>&amp;Anuluj wszystko</source>
        <translation>&amp;Cancel all</translation>
    </message>
    <message>
        <source>Zmień &amp;folder...</source>
        <translation>Change &amp;folder...</translation>
    </message>
    <message>
        <source>Pobieraj linki ze &amp;schowka</source>
        <translation>Take l&amp;inks from the clipboard</translation>
    </message>
    <message>
        <source>Wybierz folder, do którego trafią następne pobrania</source>
        <translation>Choose the folder the next downloads go to</translation>
    </message>
    <message>
        <source>Link do pliku skopiowany w innym programie trafia do kolejki, każdy tylko raz</source>
        <translation>A link to a file copied in another program joins the queue, each only once</translation>
    </message>
    <message>
        <source>&amp;Wstrzymaj</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>&amp;Wznów</source>
        <translation>&amp;Resume</translation>
    </message>
    <message>
        <source>Razem: %1</source>
        <translation>Total: %1</translation>
    </message>
    <message>
        <source>Link czeka w kolejce na wolne miejsce.</source>
        <translation>The link waits in the queue for a free place.</translation>
    </message>
    <message>
        <source>Limit prędkości wszystkich pobierań razem, od zaraz</source>
        <translation>Speed limit for all downloads together, at once</translation>
    </message>
    <message>
        <source>Ile plików pobierać naraz</source>
        <translation>How many files to download at once</translation>
    </message>
    <message>
        <source>Pobierz czekające linki</source>
        <translation>Download the waiting links</translation>
    </message>
    <message>
        <source>Przerwij wszystkie pobierania i opróżnij kolejkę (Shift+Esc)</source>
        <translation>Stop every download and empty the queue (Shift+Esc)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>&amp;Jednocześnie:</source>
        <translation>At &amp;once:</translation>
    </message>
</context>
<context>
    <name>status_text</name>
    <message>
        <source>To nie jest link do pliku w serwisie.</source>
        <translation>This is not a link to a file on the service.</translation>
    </message>
    <message>
        <source>Rozpoczynanie pobierania...</source>
        <translation>Starting the download...</translation>
    </message>
    <message>
        <source>Pobieranie: %1</source>
        <translation>Downloading: %1</translation>
    </message>
    <message>
        <source>Wznowione pobieranie: %1</source>
        <translation>Resumed download: %1</translation>
    </message>
    <message>
        <source>Pobieranie zakończone sukcesem!</source>
        <translation>Download completed successfully!</translation>
    </message>
    <message>
        <source>Nie odnaleziono pliku.</source>
        <translation>File not found.</translation>
    </message>
    <message>
        <source>Nie ma strony pliku (kod 404).</source>
        <translation>The file page does not exist (code 404).</translation>
    </message>
    <message>
        <source>Strona pliku została przeniesiona (kod %1).</source>
        <translation>The file page has moved (code %1).</translation>
    </message>
    <message>
        <source>Serwis odpowiedział kodem %1.</source>
        <translation>The service answered with code %1.</translation>
    </message>
    <message>
        <source>Serwer pliku odpowiedział kodem %1.</source>
        <translation>The file server answered with code %1.</translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem.</source>
        <translation>Cannot connect to the server.</translation>
    </message>
    <message>
        <source>Przekroczono czas oczekiwania na serwer.</source>
        <translation>The server did not respond in time.</translation>
    </message>
    <message>
        <source>Serwer nie przysłał poprawnej odpowiedzi.</source>
        <translation>The server did not send a valid response.</translation>
    </message>
    <message>
        <source>Informacja o pliku jest uszkodzona.</source>
        <translation>The file information is damaged.</translation>
    </message>
    <message>
        <source>Informacja o pliku nie zawiera jego adresu.</source>
        <translation>The file information does not contain its address.</translation>
    </message>
    <message>
        <source>Przekierowanie bez adresu.</source>
        <translation>Redirect without an address.</translation>
    </message>
    <message>
        <source>Zbyt wiele przekierowań.</source>
        <translation>Too many redirects.</translation>
    </message>
    <message>
        <source>Pobieranie przerwane: plik niepełny.</source>
        <translation>Download interrupted: the file is incomplete.</translation>
    </message>
    <message>
        <source>Nie można utworzyć pliku: %1.</source>
        <translation>Cannot create the file: %1.</translation>
    </message>
    <message>
        <source>Nie można zapisać pliku: %1.</source>
        <translation>Cannot write the file: %1.</translation>
    </message>
    <message>
        <source>Pobieranie anulowane.</source>
        <translation>Download cancelled.</translation>
    </message>
    <message>
        <source>Serwer nie wznowił pobierania: plik częściowy zachowany.</source>
        <translation>The server did not resume the download: the partial file was kept.</translation>
    </message>
    <message>
        <source> Ponowna próba %1 z %2 za %3 s...</source>
        <translation> Retry %1 of %2 in %3 s...</translation>
    </message>
    <message>
        <source> (próba %1 z %2)</source>
        <translation> (attempt %1 of %2)</translation>
    </message>
    <message>
        <source>Ten plik jest już pobierany.</source>
        <translation>This file is already being downloaded.</translation>
    </message>
    <message>
        <source>Odpowiedź serwera jest zbyt duża.</source>
        <translation>The server response is too large.</translation>
    </message>
    <message>
        <source>Brak pamięci: pobieranie przerwane.</source>
        <translation>Out of memory: download stopped.</translation>
    </message>
    <message>
        <source>Serwer przysłał plik skompresowany, o co nie proszono: plik nie został zapisany.</source>
        <translation>The server sent the file compressed, which was not requested: the file was not saved.</translation>
    </message>
    <message>
        <source>Plik częściowy o tej nazwie należy do innego pobierania: nic nie zmieniono.</source>
        <translation>A partial file of this name belongs to another download: nothing was changed.</translation>
    </message>
    <message>
        <source>Błąd programu: pobieranie przerwane.</source>
        <translation>Program error: download stopped.</translation>
    </message>
    <message>
        <source> MB z </source>
        <translation> MB of </translation>
    </message>
    <message>
        <source> Zapisano jako: %1</source>
        <translation> Saved as: %1</translation>
    </message>
    <message>
        <source>Serwer przysłał błędną odpowiedź: %1.</source>
        <translation>The server sent a malformed answer: %1.</translation>
    </message>
    <message>
        <source>dwie różne długości</source>
        <translation>two different lengths</translation>
    </message>
    <message>
        <source>ujemna długość</source>
        <translation>a negative length</translation>
    </message>
    <message>
        <source>zbyt duża długość</source>
        <translation>a length too large</translation>
    </message>
    <message>
        <source>zbyt długi nagłówek</source>
        <translation>a head too long</translation>
    </message>
    <message>
        <source>zbyt duży rozmiar porcji</source>
        <translation>a chunk size too large</translation>
    </message>
    <message>
        <source>zbyt długi wiersz porcji</source>
        <translation>a chunk line too long</translation>
    </message>
    <message>
        <source>Nieobsługiwany adres: pobierane są tylko adresy http:// i https://.</source>
        <translation>Unsupported address: only http:// and https:// addresses are downloaded.</translation>
    </message>
    <message>
        <source>Certyfikat serwera jest nieprawidłowy: %1.</source>
        <translation>The server&apos;s certificate is invalid: %1.</translation>
    </message>
    <message>
        <source>wygasł</source>
        <translation>it has expired</translation>
    </message>
    <message>
        <source>nie jest jeszcze ważny</source>
        <translation>it is not valid yet</translation>
    </message>
    <message>
        <source>wystawiono go dla innej nazwy</source>
        <translation>it was issued for another name</translation>
    </message>
    <message>
        <source>podpisał go sam serwer</source>
        <translation>it is self-signed</translation>
    </message>
    <message>
        <source>wystawił go nieznany wystawca</source>
        <translation>its issuer is unknown</translation>
    </message>
    <message>
        <source>nie można mu zaufać</source>
        <translation>it cannot be trusted</translation>
    </message>
    <message>
        <source>Serwer pośredniczący odmówił (kod %1).</source>
        <translation>The proxy refused (code %1).</translation>
    </message>
    <message>
        <source>Nieobsługiwany serwer pośredniczący: obsługiwane są tylko adresy http://.</source>
        <translation>Unsupported proxy: only http:// proxy addresses are supported.</translation>
    </message>
    <message>
        <source>Nie udało się nawiązać bezpiecznego połączenia z serwerem.</source>
        <translation>A secure connection to the server could not be made.</translation>
    </message>
    <message>
        <source>Pobieranie wstrzymane.</source>
        <translation>Download paused.</translation>
    </message>
    <message>
        <source>Plik już jest: %1</source>
        <translation>The file is already there: %1</translation>
    </message>
    <message>
        <source> Ponowna próba %1 za %2 s...</source>
        <translation> Retry %1 in %2 s...</translation>
    </message>
    <message>
        <source> (próba %1)</source>
        <translation> (try %1)</translation>
    </message>
    <message>
        <source>Plik jest już pobrany w całości: %1</source>
        <translation>The file is already complete: %1</translation>
    </message>
    <message>
        <source>Odpowiedź serwera nie pasuje do zapytania.</source>
        <translation>The server&apos;s answer does not fit the request.</translation>
    </message>
    <message>
        <source>Podana ścieżka jest folderem: %1</source>
        <translation>The path names a folder: %1</translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem %1.</source>
        <translation>Cannot connect to the server %1.</translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem pośredniczącym %1.</source>
        <translation>Cannot connect to the proxy server %1.</translation>
    </message>
    <message>
        <source>Serwer obsługuje tylko przestarzałe wersje TLS (1.0 lub 1.1): połączenie nie byłoby bezpieczne.</source>
        <translation>The server offers only outdated TLS versions (1.0 or 1.1): the connection would not be secure.</translation>
    </message>
</context>
</TS>
