# Puts the stand-in browser in rundll32's place in a Wine test prefix, and has Wine run that file
# rather than its own built-in rundll32:
#   cmake -DFAKE_BROWSER=<exe> -DWINEPREFIX=<prefix> -P wine_fake_browser.cmake
file(COPY_FILE ${FAKE_BROWSER} ${WINEPREFIX}/drive_c/windows/system32/rundll32.exe)
execute_process(COMMAND env WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                        wine reg add "HKCU\\Software\\Wine\\DllOverrides" /v rundll32.exe /d native /f
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wine reg add: ${status}")
endif()
