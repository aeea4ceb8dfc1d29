# Checks what Windows and Explorer read from quorvane-mcp.exe, so that a change of toolchain or
# build settings cannot drop it unseen: the PE security flags, the absent link time, the version
# information and the application manifest.
#   cmake -DEXE=<exe> -DOBJDUMP=<objdump> -DWINDRES=<windres> -DVERSION=<x.y.z>
#         -P check_windows_exe.cmake
foreach(var EXE OBJDUMP WINDRES VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "check_windows_exe: ${var} is not given")
  endif()
endforeach()

set(failures "")
macro(expect text what)
  string(FIND "${${what}}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND failures "${what} lacks: ${text}")
  endif()
endmacro()

execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE}: ${status}")
endif()
# Address-space layout randomisation with 64-bit addresses, and no code run from data pages.
foreach(flag HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
  string(REGEX MATCH "\n[ \t]+${flag}\n" found "${headers}")
  if(NOT found)
    list(APPEND failures "headers lack the DllCharacteristics flag ${flag}")
  endif()
endforeach()
expect("Subsystem\t\t00000003\t(Windows CUI)" headers)
# No link time: the same sources give the same bytes.
expect("Time/Date\t\tThu Jan  1 00:00:00 1970" headers)

# windres reads the resources back as a script; without any it fails.
execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc OUTPUT_VARIABLE resources
                ERROR_VARIABLE windres_error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failures "${WINDRES} cannot read its resources: ${windres_error}")
endif()
string(REPLACE "." ", " commas "${VERSION}")
foreach(line
    "FILEVERSION ${commas}, 0" "PRODUCTVERSION ${commas}, 0" "FILETYPE 0x1"
    "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"ProductName\", \"quorvane-mcp\"" "VALUE \"FileDescription\", \"Quorvane MCP bridge\""
    "VALUE \"OriginalFilename\", \"quorvane-mcp.exe\"" "VALUE \"LegalCopyright\", \"Copyright "
    "VALUE \"Translation\", 0x409, 1200")
  expect("${line}" resources)
endforeach()
# The manifest, whose quotes the script doubles.
foreach(text
    "1 24 /* RT_MANIFEST */" "level=\"\"asInvoker\"\"" "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    ">true</longPathAware>" ">UTF-8</activeCodePage>")
  expect("${text}" resources)
endforeach()

if(failures)
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "${EXE}:\n  ${failures}")
endif()
message(STATUS "${EXE}: PE flags, time stamp, version information and manifest as they should be")
