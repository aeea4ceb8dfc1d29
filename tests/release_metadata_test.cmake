# Tests cmake/release_metadata.cmake and cmake/check_release_metadata.cmake on an artifact made here
# from the built executable: a .deb (KIND deb) or the Windows zip (KIND zip). The metadata must pass
# the checks and name what the build used, as dpkg knows it; and each broken rule in a table of
# damaged copies must make the checks fail, naming that rule.
#   cmake -DKIND=deb|zip -DEXE=<built executable> -DSETTINGS=<release_settings.cmake>
#         -DSOURCE=<source tree> -DWORK=<scratch folder> -P release_metadata_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
file(REMOVE_RECURSE ${WORK})
set(dist ${WORK}/dist)
file(MAKE_DIRECTORY ${dist})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${status}\n${out}")
  endif()
endfunction()

# The artifact, laid out as scripts/release.sh makes it.
if(KIND STREQUAL "deb")
  set(artifact ${QUORVANE_NAME}_${QUORVANE_VERSION}_amd64.deb)
  set(pkg ${WORK}/pkg)
  file(MAKE_DIRECTORY ${pkg}/usr/bin)
  file(COPY_FILE ${EXE} ${pkg}/usr/bin/${QUORVANE_NAME})
  file(WRITE ${pkg}/DEBIAN/control "Package: ${QUORVANE_NAME}
Version: ${QUORVANE_VERSION}
Architecture: amd64
Maintainer: ${QUORVANE_VENDOR} <support@quorvane.example>
Depends: libc6 (>= 2.34), libcurl4 (>= 7.68.0), libssl3 (>= 3.0.0)
Description: ${QUORVANE_SUMMARY}
")
  run(dpkg-deb --root-owner-group -Znone --build ${pkg} ${dist}/${artifact})
  set(generator_args -DSETTINGS=${SETTINGS})
else()
  set(artifact ${QUORVANE_NAME}-${QUORVANE_VERSION}-windows-x86_64.zip)
  set(tree ${WORK}/zip)
  file(MAKE_DIRECTORY ${tree})
  file(COPY_FILE ${EXE} ${tree}/${QUORVANE_NAME}.exe)
  file(COPY_FILE ${SOURCE}/LICENSE ${tree}/LICENSE)
  run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar cf ${dist}/${artifact}
      --format=zip ${QUORVANE_NAME}.exe LICENSE)
  set(generator_args -DSETTINGS=${SETTINGS} -DWINDOWS_SETTINGS=${SETTINGS})
endif()

run(${CMAKE_COMMAND} -DDIST=${dist} ${generator_args} -P ${SOURCE}/cmake/release_metadata.cmake)
run(${CMAKE_COMMAND} -DDIST=${dist} -P ${SOURCE}/cmake/check_release_metadata.cmake)

# The bill of materials names the Debian packages the build used, at their installed versions.
file(READ ${dist}/${artifact}.spdx.json doc)
# expect_component(name relationship package): a component `name` from Debian package `package`.
function(expect_component name relationship package)
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package}
                  OUTPUT_VARIABLE version)
  string(JSON count LENGTH "${doc}" packages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON got GET "${doc}" packages ${i} name)
    if(got STREQUAL name)
      string(JSON id GET "${doc}" packages ${i} SPDXID)
      string(JSON got_version GET "${doc}" packages ${i} versionInfo)
      if(NOT got_version STREQUAL version)
        message(SEND_ERROR "${name}: version ${got_version}, installed ${version}")
      endif()
      string(FIND "${doc}" "\"SPDXRef-Program\", \"relationshipType\": \"${relationship}\", \"relatedSpdxElement\": \"${id}\"" at)
      if(at EQUAL -1)
        message(SEND_ERROR "${name}: no ${relationship} from the program")
      endif()
      return()
    endif()
  endforeach()
  message(SEND_ERROR "${artifact}.spdx.json names no ${name}")
endfunction()
if(KIND STREQUAL "deb")
  foreach(package libcurl4 libssl3 libboost-json1.81.0 libboost-url1.81.0)
    expect_component(${package} DYNAMIC_LINK ${package})
  endforeach()
  expect_component(libboost1.81-dev STATIC_LINK libboost1.81-dev)
else()
  expect_component(libstdc++ STATIC_LINK g++-mingw-w64-x86-64-posix)
  expect_component(winpthreads STATIC_LINK mingw-w64-x86-64-dev)
  expect_component(mingw-w64-runtime STATIC_LINK mingw-w64-x86-64-dev)
  expect_component(libboost1.81-dev STATIC_LINK libboost1.81-dev)
endif()

# Damaged copies: file | text to find (a regular expression; none: the replacement is appended) |
# its replacement | what the check must then say.
set(id "${QUORVANE_VENDOR}.QuorvaneMCP")
string(REPEAT 0 64 zeros)
set(common_cases
    "${artifact}.spdx.json|  \"spdxVersion\": \"SPDX-2.3\",\n||spdxVersion is \"\", which"
    "${artifact}.spdx.json|\"dataLicense\": \"CC0-1.0\"|\"dataLicense\": \"MIT\"|dataLicense is \"MIT\""
    "${artifact}.spdx.json|\"relatedSpdxElement\": \"SPDXRef-Program\"|\"relatedSpdxElement\": \"SPDXRef-Elsewhere\"|names an unknown element"
    "${artifact}.spdx.json|DESCRIBES|CONTAINS|DESCRIBES nothing"
    "${artifact}.spdx.json|\"filesAnalyzed\": false,||filesAnalyzed without a packageVerificationCode"
    "${artifact}||x|the artifact's SHA256"
    "SHA256SUMS|[^\n]*spdx.json\n||does not list ${artifact}.spdx.json")
set(zip_cases
    "winget/${id}.installer.yaml|    InstallerSha256: [^\n]*\n||Installers.0.InstallerSha256 is required"
    "winget/${id}.installer.yaml|InstallerSha256: [0-9A-F]*|InstallerSha256: ${zeros}|InstallerSha256 is not the zip's"
    "winget/${id}.installer.yaml|RelativeFilePath: [^\n]*|RelativeFilePath: bin/other.exe|the zip holds no bin/other.exe"
    "winget/${id}.installer.yaml|  - Architecture: x64|  - Architecture: amd64|Installers.0.Architecture is \"amd64\""
    "winget/${id}.installer.yaml|NestedInstallerType: portable\n||NestedInstallerType is required"
    "winget/${id}.installer.yaml|PackageVersion: [^\n]*|PackageVersion: 9.9|PackageVersion differs"
    "winget/${id}.yaml|ManifestType: version|ManifestType: singleton|ManifestType is \"singleton\""
    "winget/${id}.locale.en-US.yaml|Publisher: [^\n]*\n||Publisher is required"
    "winget/${id}.locale.en-US.yaml|License: [^\n]*|License: X|License must have 3 to 512"
    "scoop/${QUORVANE_NAME}.json|  \"version\": [^\n]*\n||version is required"
    "scoop/${QUORVANE_NAME}.json|\"bin\"|\"binary\"|allows no property binary"
    "scoop/${QUORVANE_NAME}.json|\"hash\": \"[0-9a-f]*|\"hash\": \"${zeros}|hash is not the zip's"
    "scoop/${QUORVANE_NAME}.json|\"homepage\": [^\n]*\n||homepage is required")
set(cases ${common_cases})
if(KIND STREQUAL "zip")
  list(APPEND cases ${zip_cases})
endif()
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 find)
  list(GET case 2 replacement)
  list(GET case 3 message)
  set(damaged ${WORK}/damaged)
  file(REMOVE_RECURSE ${damaged})
  file(COPY ${dist}/ DESTINATION ${damaged})
  if(find STREQUAL "")
    file(APPEND ${damaged}/${file} "${replacement}")
  else()
    file(READ ${damaged}/${file} text)
    string(REGEX REPLACE "${find}" "${replacement}" changed "${text}")
    if(changed STREQUAL text)
      message(SEND_ERROR "case \"${message}\": \"${find}\" is not in ${file}")
      continue()
    endif()
    file(WRITE ${damaged}/${file} "${changed}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIST=${damaged}
                          -P ${SOURCE}/cmake/check_release_metadata.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(FIND "${flat}" "${message}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "case \"${message}\": the check said (status ${status}):\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
