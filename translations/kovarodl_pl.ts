<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="pl">
<context>
    <name>CommandLine</name>
    <message>
        <source>kovarodl: %1 (zobacz: kovarodl --help)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>opcja %1 wymaga argumentu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nieznana opcja „%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie można odczytać listy linków: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>brak linków</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brak linków do pobrania.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie rozpoznano linku do pliku.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przerwano.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kovarodl: brak ekranu (DISPLAY ani WAYLAND_DISPLAY nie są ustawione); bez okna pobiera kovarodl --cli LINK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kovarodl: okno programu nie przyjęło wszystkich linków (przyjęło %1 z %2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie można odczytać pliku certyfikatów „%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uwaga: certyfikaty serwerów nie są sprawdzane (--no-check-certificate): każdy może się pod nie podszyć.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Pobrano: %n plików, %1 w %2 s (%3 MB/s); niepowodzenia: %4</source>
        <translation>
            <numerusform>Pobrano: %n plik, %1 w %2 s (%3 MB/s); niepowodzenia: %4</numerusform>
            <numerusform>Pobrano: %n pliki, %1 w %2 s (%3 MB/s); niepowodzenia: %4</numerusform>
            <numerusform>Pobrano: %n plików, %1 w %2 s (%3 MB/s); niepowodzenia: %4</numerusform>
        </translation>
    </message>
    <message>
        <source>z -O tylko jeden link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nieprawidłowa wartość opcji %1: „%2”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pobieranie bez okna</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PLIK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>linki z PLIKU, po jednym w wierszu (puste i zaczynające się od # pomija); -i - czyta standardowe wejście</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FOLDER</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zapis do FOLDERU (tworzonego, gdy go nie ma) zamiast &quot;Pobrane Pliki&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie pobiera pliku, którego nazwa jest już zajęta (kod wyjścia 0)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>najwyżej N prób pobrania każdego pliku (domyślnie 4, z przerwami 1, 2 i 4 s); 0 albo inf: bez końca</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SEKUNDY</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SZYBKOŚĆ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>najwyżej N połączeń naraz przy jednym pliku (1 do 16, domyślnie 4)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wypisuje tylko niepowodzenia; z -v wygrywa późniejsza</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wypisuje też nagłówki żądań (wiersze od &gt;) i odpowiedzi (od &lt;), z ukrytymi ciasteczkami i hasłami</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>serwerom https:// ufa, gdy ich certyfikat poświadcza któryś z certyfikatów PLIKU (PEM), zamiast magazynu zaufanych certyfikatów systemu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie sprawdza certyfikatów serwerów https:// (niebezpieczne)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wersja programu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ta pomoc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>koniec opcji: dalej same linki</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>opcja %1 nie przyjmuje argumentu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>plik „%1” nie zawiera żadnego certyfikatu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie pobrano %1: %2</source>
        <translation></translation>
    </message>
    <message>
        <source>najdłuższe czekanie na sieć (ułamki po kropce, domyślnie 5.555); 0: bez limitu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>najwyżej SZYBKOŚĆ bajtów na sekundę; po liczbie k to 1024, m to 1048576, g to 1073741824 (np. 1.5m); 0: bez limitu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zapis jedynego pliku jako PLIK (względem bieżącego katalogu), w miejsce pliku, który tam jest; do urządzenia lub potoku (np. /dev/null) pisze, FOLDER/ zapisuje w folderze; -O - wypisuje plik na standardowe wyjście</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie pobiera pliku, który już jest pobrany w całości (kod wyjścia 0); przerwane pobieranie jest wznawiane zawsze, także bez tej opcji</source>
        <translation type="unfinished"></translation>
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
        <translation></translation>
    </message>
    <message>
        <source>Pobierane pliki: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>najwyżej N plików pobieranych naraz (1 do 16, domyślnie 1: po kolei); jeden wiersz postępu dla wszystkich, wiersz na koniec każdego pliku</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kovarodl: nie można zapisać pliku %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zapisano manifest hosta przeglądarki: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zapisuje użytkownikowi manifesty, dzięki którym rozszerzenie przeglądarki (Chromium, Chrome, Firefox) przekazuje linki programowi</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>brak miejsca na dysku</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>plik jest za duży</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>brak uprawnień</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dysk tylko do odczytu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zbyt długa nazwa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>brak folderu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>plik zapisuje inny program</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>niedozwolona nazwa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pod tą nazwą jest folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>błąd wejścia-wyjścia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pod tą nazwą nie ma zwykłego pliku</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>błąd systemu nr %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wszystkie nazwy pliku są już zajęte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wyjście zostało zamknięte</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDownloadQueue</name>
    <message>
        <source>czeka</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pobieranie: %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pobieranie</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pobrany</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>błąd: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>anulowany</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Pobrano %n plików</source>
        <translation>
            <numerusform>Pobrano %n plik</numerusform>
            <numerusform>Pobrano %n pliki</numerusform>
            <numerusform>Pobrano %n plików</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n nie udało się</source>
        <translation>
            <numerusform>, %n nie udało się</numerusform>
            <numerusform>, %n nie udały się</numerusform>
            <numerusform>, %n nie udało się</numerusform>
        </translation>
    </message>
    <message>
        <source>pobrany jako: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wstrzymany</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>Wpisz słowa do wyszukania: same kropki niczego nie znajdą.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przerwij pobieranie i usuń plik częściowy (Esc); kolejka idzie dalej.
Shift+Esc zatrzymuje też kolejkę.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wyszukiwarka</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wklej link do pliku i kliknij „Pobierz”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tytuł</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rozmiar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuń zaznaczony link z kolejki (Delete)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobierz jeszcze raz zaznaczony link, który się nie udał</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuń z listy pobrane, nieudane i anulowane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kolejka</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>W kolejce: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plik kolejki był uszkodzony: odłożono go jako %1; kolejka jest pusta.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przywrócono kolejkę: kliknij „Pobierz” na stronie „Kolejka”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Typ pliku: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie pobrano: %1
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobrano: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie udało się otworzyć strony wyszukiwania w przeglądarce.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie udało się otworzyć strony programu w przeglądarce.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie udało się otworzyć folderu „%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie można zapisać kolejki: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wersja %1 · kliknij, aby otworzyć stronę programu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wstrzymaj pobieranie i zachowaj plik częściowy; wznów je później (Ctrl+P)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bez limitu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usunąć pobraną wcześniej część pliku (%1)?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie można zapisać ustawień w %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Pominięto %n wpisów kolejki nieznanych tej wersji programu.</source>
        <translation>
            <numerusform>Pominięto %n wpis kolejki nieznany tej wersji programu.</numerusform>
            <numerusform>Pominięto %n wpisy kolejki nieznane tej wersji programu.</numerusform>
            <numerusform>Pominięto %n wpisów kolejki nieznanych tej wersji programu.</numerusform>
        </translation>
    </message>
    <message>
        <source>plik</source>
        <comment>file type</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder pobierania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Otwórz folder pobierania: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Następne pobrania trafią do folderu „%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wzięto link ze schowka: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pobierz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Anuluj</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Szukaj</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Usuń</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>P&amp;onów</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Wyczyść zakończone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Anuluj wszystko</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zmień &amp;folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieraj linki ze &amp;schowka</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wybierz folder, do którego trafią następne pobrania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Link do pliku skopiowany w innym programie trafia do kolejki, każdy tylko raz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Wstrzymaj</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Wznów</source>
        <translation></translation>
    </message>
    <message>
        <source>Razem: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Link czeka w kolejce na wolne miejsce.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limit prędkości wszystkich pobierań razem, od zaraz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ile plików pobierać naraz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobierz czekające linki</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przerwij wszystkie pobierania i opróżnij kolejkę (Shift+Esc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Jednocześnie:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>status_text</name>
    <message>
        <source>To nie jest link do pliku w serwisie.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rozpoczynanie pobierania...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wznowione pobieranie: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie zakończone sukcesem!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie odnaleziono pliku.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie ma strony pliku (kod 404).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Strona pliku została przeniesiona (kod %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwis odpowiedział kodem %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer pliku odpowiedział kodem %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przekroczono czas oczekiwania na serwer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer nie przysłał poprawnej odpowiedzi.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Informacja o pliku jest uszkodzona.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Informacja o pliku nie zawiera jego adresu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Przekierowanie bez adresu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zbyt wiele przekierowań.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie przerwane: plik niepełny.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie można utworzyć pliku: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie można zapisać pliku: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie anulowane.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer nie wznowił pobierania: plik częściowy zachowany.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Ponowna próba %1 z %2 za %3 s...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (próba %1 z %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ten plik jest już pobierany.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Odpowiedź serwera jest zbyt duża.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brak pamięci: pobieranie przerwane.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer przysłał plik skompresowany, o co nie proszono: plik nie został zapisany.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plik częściowy o tej nazwie należy do innego pobierania: nic nie zmieniono.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Błąd programu: pobieranie przerwane.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> MB z </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Zapisano jako: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer przysłał błędną odpowiedź: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dwie różne długości</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ujemna długość</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zbyt duża długość</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zbyt długi nagłówek</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zbyt duży rozmiar porcji</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zbyt długi wiersz porcji</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nieobsługiwany adres: pobierane są tylko adresy http:// i https://.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certyfikat serwera jest nieprawidłowy: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wygasł</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie jest jeszcze ważny</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wystawiono go dla innej nazwy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>podpisał go sam serwer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wystawił go nieznany wystawca</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nie można mu zaufać</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer pośredniczący odmówił (kod %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nieobsługiwany serwer pośredniczący: obsługiwane są tylko adresy http://.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nie udało się nawiązać bezpiecznego połączenia z serwerem.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pobieranie wstrzymane.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plik już jest: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Ponowna próba %1 za %2 s...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (próba %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plik jest już pobrany w całości: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Odpowiedź serwera nie pasuje do zapytania.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Podana ścieżka jest folderem: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brak połączenia z serwerem pośredniczącym %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serwer obsługuje tylko przestarzałe wersje TLS (1.0 lub 1.1): połączenie nie byłoby bezpieczne.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
