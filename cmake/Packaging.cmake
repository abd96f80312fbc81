# The Debian package: `cpack -G DEB` in a release build (scripts/package builds and checks it).
# The files go in by the install rules beside what they install (shell/, resources/); this adds
# what only the package carries and the package's own fields.
include(GNUInstallDirs)

# Everything the program links is a system library or its own static one: the installed binary
# searches no folder of its own (Qt's project setup would add $ORIGIN and $ORIGIN/../lib).
set(CMAKE_INSTALL_RPATH "")
# Installing (and so cpack) takes what is built instead of building every test and benchmark
# first: build the targets kovarodl and kovarodl_man.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian's usual hardening (lintian asks for it): checked string and memory functions where the
# code is optimised, and every symbol bound at start so the relocations can be read-only.
add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,now)

set(kovarodl_maintainer "The ${PROJECT_NAME} developers <kovarodl@example.org>")
set(kovarodl_docdir "${CMAKE_INSTALL_DATADIR}/doc/kovarodl")
set(kovarodl_packaging "${PROJECT_BINARY_DIR}/packaging")

# The machine-readable copyright file, its licence text taken from LICENSE: a licence text's
# lines are indented by one space and its blank lines are " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" kovarodl_license)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" kovarodl_license_body "${kovarodl_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${kovarodl_license}")
set(kovarodl_copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${kovarodl_license_body}" kovarodl_license_body)
string(REPLACE "\n\n" "\n.\n" kovarodl_license_body "${kovarodl_license_body}")
string(REPLACE "\n" "\n " kovarodl_license_body "${kovarodl_license_body}")
file(CONFIGURE OUTPUT "${kovarodl_packaging}/copyright" @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @kovarodl_maintainer@
Source: @KOVARODL_HOME_PAGE_URL@

Files: *
Copyright: @kovarodl_copyright_holder@
License: MIT

License: MIT
 @kovarodl_license_body@
")

# A native package's changelog (the version has no Debian revision), compressed without a time.
file(CONFIGURE OUTPUT "${kovarodl_packaging}/changelog" @ONLY CONTENT
"kovarodl (@PROJECT_VERSION@) unstable; urgency=medium

  * First release: downloads with a live progress page, resume and automatic
    retry; a command line; desktop entry, metainfo and man page.

 -- @kovarodl_maintainer@  Wed, 16 Dec 2026 12:00:00 +0000
")
execute_process(COMMAND gzip -9nc "${kovarodl_packaging}/changelog"
                OUTPUT_FILE "${kovarodl_packaging}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${kovarodl_packaging}/copyright" "${kovarodl_packaging}/changelog.gz"
        DESTINATION "${kovarodl_docdir}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovarodl)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The ${PROJECT_NAME} developers")
set(CPACK_PACKAGE_CONTACT "${kovarodl_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "save audio files and films from a media-hosting service")
# At most 80 columns a line; no double quotes (CPack's configuration would split at them).
set(CPACK_PACKAGE_DESCRIPTION
    "${PROJECT_NAME} takes the link of a file's page on a media-hosting service, reads
the service's file-information document and downloads the file into the folder
'${KOVARODL_DOWNLOAD_FOLDER}' with a live progress page. Interrupted downloads are
resumed, failures that may pass are tried again, and a command line
(kovarodl --cli) downloads without a window. It speaks Polish and English,
following the language of the desktop.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (context menus, dialogs) in the user's language, beside the program's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The browsers' host manifests under /etc are the administrator's to change.
file(WRITE "${kovarodl_packaging}/conffiles"
     "/etc/chromium/native-messaging-hosts/org.example.kovarodl.json\n"
     "/etc/opt/chrome/native-messaging-hosts/org.example.kovarodl.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${kovarodl_packaging}/conffiles")
# Chrome reads the system's host manifests only under /etc/opt/chrome, which lintian keeps for
# packages that install into /opt.
file(WRITE "${kovarodl_packaging}/lintian-overrides"
     "# Google Chrome looks for system-wide native messaging hosts only here.\n"
     "kovarodl: dir-or-file-in-etc-opt [etc/opt/chrome/*]\n")
install(FILES "${kovarodl_packaging}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME kovarodl)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KOVARODL_HOME_PAGE_URL}")
include(CPack)
