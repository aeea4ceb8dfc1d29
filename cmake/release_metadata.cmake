# Describes the artifacts in a dist/ folder: an SPDX 2.3 bill of materials beside each (.deb,
# .zip), the winget manifest set and the Scoop manifest for the zip, and SHA256SUMS over every file.
# Each fact comes from what the build used: the executables in the artifacts, the libraries they
# link, and the Debian packages installed on this machine, as dpkg knows them.
#   cmake -DDIST=<dist> -DSETTINGS=<build tree>/release_settings.cmake -P release_metadata.cmake
# SETTINGS is the release_settings.cmake of a build tree; with a zip in DIST, WINDOWS_SETTINGS names
# the Windows tree's (for its compiler). Time stamps are SOURCE_DATE_EPOCH's.
cmake_minimum_required(VERSION 3.25)
foreach(var DIST SETTINGS)
  if(NOT ${var})
    message(FATAL_ERROR "release_metadata: ${var} is not given")
  endif()
endforeach()
get_filename_component(DIST "${DIST}" ABSOLUTE)
include(${SETTINGS})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "release_metadata: SOURCE_DATE_EPOCH is not set")
endif()
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
string(TIMESTAMP release_date "%Y-%m-%d" UTC)
set(release_url "${QUORVANE_DOWNLOAD_URL}/${QUORVANE_VERSION}")

# ---- Facts from dpkg ----

# run(<out> command...): the command's standard output, stripped; stops the script when it fails.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "release_metadata: ${command}: ${status} ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# find_owners(path...): sets owner_<path> to the installed Debian package that holds each path.
# One dpkg query for all of them: each one reads dpkg's whole file list. Debian 12 merges /lib into
# /usr/lib, and dpkg knows each file under one of the two names.
function(find_owners)
  set(candidates "")
  foreach(path IN LISTS ARGN)
    file(REAL_PATH "${path}" real)
    string(REGEX REPLACE "^/usr/" "/" short "${real}")
    set(candidates_${path} "${path}" "${real}" "/usr${short}" "${short}")
    list(APPEND candidates ${candidates_${path}})
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  # Its status is 1 when any one name is unknown; the others are listed all the same.
  execute_process(COMMAND dpkg-query --search ${candidates} OUTPUT_VARIABLE found ERROR_QUIET)
  string(REPLACE "\n" ";" found "${found}")
  foreach(line IN LISTS found)
    if(line MATCHES "^([^:, ]+)(:[a-z0-9]+)?: (.+)$")
      set(package_of_${CMAKE_MATCH_3} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(path IN LISTS ARGN)
    set(owner "")
    foreach(candidate IN LISTS candidates_${path})
      if(DEFINED package_of_${candidate})
        set(owner ${package_of_${candidate}})
        break()
      endif()
    endforeach()
    if(NOT owner)
      message(FATAL_ERROR "release_metadata: no installed Debian package holds ${path}")
    endif()
    set(owner_${path} ${owner} PARENT_SCOPE)
  endforeach()
endfunction()

# Licences as SPDX identifiers for Debian's short names that differ from them.
set(spdx_name_expat MIT)
set(spdx_name_GPL-3+ GPL-3.0-or-later)
set(spdx_name_LGPL-2.1+ LGPL-2.1-or-later)
# Where a package's copyright file is not machine-readable: the licence of its source, as its
# copyright file states it in prose (the C library; GCC's runtime libraries).
set(prose_licence_glibc LGPL-2.1-or-later)
set(prose_licence_gcc-12 "GPL-3.0-or-later WITH GCC-exception-3.1")
set(prose_licence_gcc-mingw-w64 "GPL-3.0-or-later WITH GCC-exception-3.1")

# The License: of the paragraph of a machine-readable copyright file whose Files: field lists the
# pattern `want` ("*" for the package as a whole).
# (No semicolons: the script passes through a CMake list.)
set(dep5_licence [[
BEGIN {
  RS = ""
  FS = "\n"
}
{
  files = ""
  licence = ""
  i = 1
  while (i <= NF) {
    if ($i ~ /^Files:/) {
      files = substr($i, 7)
      j = i + 1
      while (j <= NF && $j ~ /^[ \t]/) {
        files = files " " $j
        j++
      }
    }
    if ($i ~ /^License:/ && licence == "") licence = substr($i, 9)
    i++
  }
  n = split(files, names, /[ \t]+/)
  k = 1
  while (k <= n) {
    if (names[k] == want) {
      gsub(/^[ \t]+|[ \t]+$/, "", licence)
      print licence
      exit
    }
    k++
  }
}
]])

# package_licence(<out> package source files): the licence that the package's machine-readable
# copyright file gives for `files` (a Files: pattern such as "*"); for a copyright file in prose,
# the licence of its source package as listed above; NOASSERTION when neither says.
function(package_licence out package source files)
  set(licence NOASSERTION)
  set(copyright /usr/share/doc/${package}/copyright)
  if(EXISTS ${copyright})
    file(STRINGS ${copyright} first LIMIT_COUNT 1)
    if(first MATCHES "^Format: ")
      run(found awk -v "want=${files}" "${dep5_licence}" ${copyright})
      if(DEFINED spdx_name_${found})
        set(found "${spdx_name_${found}}")
      endif()
      if(found MATCHES "^[A-Za-z0-9.+-]+$")
        set(licence "${found}")
      endif()
    elseif(DEFINED prose_licence_${source})
      set(licence "${prose_licence_${source}}")
    endif()
  endif()
  set(${out} "${licence}" PARENT_SCOPE)
endfunction()

# ---- JSON and the SPDX document ----

# json(<out> text): `text` as a JSON string, quoted.
function(json out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# spdx_id(<out> name): an SPDX element identifier for `name`.
function(spdx_id out name)
  string(REGEX REPLACE "[^A-Za-z0-9.-]" "-" id "${name}")
  set(${out} "SPDXRef-${id}" PARENT_SCOPE)
endfunction()

# The document being written: its packages and relationships, as JSON members.
macro(spdx_begin)
  set(spdx_packages "")
  set(spdx_relationships "")
endmacro()

# spdx_package(name ID id VERSION v LICENCE l [SHA256 h] [FILE f] [SUPPLIER s] [PURPOSE p]
#              [DOWNLOAD url] [SOURCE_INFO text] [PURL purl] [COPYRIGHT text])
function(spdx_package name)
  cmake_parse_arguments(P "" "ID;VERSION;LICENCE;SHA256;FILE;SUPPLIER;PURPOSE;DOWNLOAD;SOURCE_INFO;PURL;COPYRIGHT" "" ${ARGN})
  foreach(field DOWNLOAD COPYRIGHT SUPPLIER)
    if(NOT P_${field})
      set(P_${field} NOASSERTION)
    endif()
  endforeach()
  json(j_name "${name}")
  json(j_version "${P_VERSION}")
  json(j_download "${P_DOWNLOAD}")
  json(j_licence "${P_LICENCE}")
  json(j_copyright "${P_COPYRIGHT}")
  json(j_supplier "${P_SUPPLIER}")
  set(p "    {\n      \"name\": ${j_name},\n      \"SPDXID\": \"${P_ID}\",\n")
  string(APPEND p "      \"versionInfo\": ${j_version},\n")
  if(P_FILE)
    json(j_file "${P_FILE}")
    string(APPEND p "      \"packageFileName\": ${j_file},\n")
  endif()
  string(APPEND p "      \"supplier\": ${j_supplier},\n      \"downloadLocation\": ${j_download},\n")
  string(APPEND p "      \"filesAnalyzed\": false,\n")
  if(P_SHA256)
    string(APPEND p "      \"checksums\": [{\"algorithm\": \"SHA256\", \"checksumValue\": \"${P_SHA256}\"}],\n")
  endif()
  if(P_SOURCE_INFO)
    json(j_source "${P_SOURCE_INFO}")
    string(APPEND p "      \"sourceInfo\": ${j_source},\n")
  endif()
  string(APPEND p "      \"licenseConcluded\": \"NOASSERTION\",\n      \"licenseDeclared\": ${j_licence},\n")
  string(APPEND p "      \"copyrightText\": ${j_copyright},\n")
  if(P_PURL)
    json(j_purl "${P_PURL}")
    string(APPEND p "      \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": ${j_purl}}],\n")
  endif()
  string(APPEND p "      \"primaryPackagePurpose\": \"${P_PURPOSE}\"\n    }")
  if(spdx_packages)
    string(APPEND spdx_packages ",\n")
  endif()
  set(spdx_packages "${spdx_packages}${p}" PARENT_SCOPE)
endfunction()

# spdx_relationship(from type to)
function(spdx_relationship from type to)
  set(r "    {\"spdxElementId\": \"${from}\", \"relationshipType\": \"${type}\", \"relatedSpdxElement\": \"${to}\"}")
  if(spdx_relationships)
    string(APPEND spdx_relationships ",\n")
  endif()
  set(spdx_relationships "${spdx_relationships}${r}" PARENT_SCOPE)
endfunction()

# spdx_debian(relationship from package [NAME name] [FILES pattern]): a Debian package as a
# component: its version and source as dpkg knows them, its licence, and `from`'s relationship to
# it. NAME names the component when it is a part of the package (winpthreads in mingw-w64's).
function(spdx_debian relationship from package)
  cmake_parse_arguments(D "" "NAME;FILES" "" ${ARGN})
  if(NOT D_NAME)
    set(D_NAME ${package})
  endif()
  if(NOT D_FILES)
    set(D_FILES "*")
  endif()
  run(facts dpkg-query --show "--showformat=\${Version}\n\${source:Package}\n\${Architecture}"
      ${package})
  string(REPLACE "\n" ";" facts "${facts}")
  list(GET facts 0 version)
  list(GET facts 1 source)
  list(GET facts 2 arch)
  package_licence(licence ${package} ${source} "${D_FILES}")
  string(REPLACE "%" "%25" purl_version "${version}")
  string(REPLACE "+" "%2B" purl_version "${purl_version}")
  string(REPLACE ":" "%3A" purl_version "${purl_version}")
  spdx_id(id "${D_NAME}")
  spdx_package("${D_NAME}" ID ${id} VERSION "${version}" LICENCE "${licence}" PURPOSE LIBRARY
               SUPPLIER "Organization: Debian"
               SOURCE_INFO "Debian package ${package} ${version}, from source package ${source}"
               PURL "pkg:deb/debian/${package}@${purl_version}?arch=${arch}")
  spdx_relationship(${from} ${relationship} ${id})
  set(spdx_packages "${spdx_packages}" PARENT_SCOPE)
  set(spdx_relationships "${spdx_relationships}" PARENT_SCOPE)
endfunction()

# spdx_write(artifact purpose program programSha256): the document for dist/<artifact>: the
# artifact, the program in it, and the components added since spdx_begin.
function(spdx_write artifact purpose program_sha256)
  file(SHA256 ${DIST}/${artifact} sha256)
  set(components_packages "${spdx_packages}")
  set(components_relationships "${spdx_relationships}")
  set(spdx_packages "")
  set(spdx_relationships "")
  spdx_package("${artifact}" ID SPDXRef-Artifact VERSION ${QUORVANE_VERSION} FILE "${artifact}"
               SHA256 ${sha256} LICENCE ${QUORVANE_LICENSE} PURPOSE ${purpose}
               SUPPLIER "Organization: ${QUORVANE_VENDOR}" DOWNLOAD "${release_url}/${artifact}"
               COPYRIGHT "${QUORVANE_COPYRIGHT}")
  spdx_package(${QUORVANE_NAME} ID SPDXRef-Program VERSION ${QUORVANE_VERSION}
               SHA256 ${program_sha256} LICENCE ${QUORVANE_LICENSE} PURPOSE APPLICATION
               SUPPLIER "Organization: ${QUORVANE_VENDOR}" COPYRIGHT "${QUORVANE_COPYRIGHT}")
  spdx_relationship(SPDXRef-DOCUMENT DESCRIBES SPDXRef-Artifact)
  spdx_relationship(SPDXRef-Artifact CONTAINS SPDXRef-Program)
  foreach(part packages relationships)
    if(components_${part})
      string(APPEND spdx_${part} ",\n${components_${part}}")
    endif()
  endforeach()
  json(j_name "${artifact}")
  json(j_namespace "${release_url}/spdx/${artifact}-${sha256}")
  json(j_vendor "Organization: ${QUORVANE_VENDOR}")
  file(WRITE ${DIST}/${artifact}.spdx.json "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": ${j_name},
  \"documentNamespace\": ${j_namespace},
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [\"Tool: quorvane-mcp scripts/release.sh\", ${j_vendor}]
  },
  \"packages\": [
${spdx_packages}
  ],
  \"relationships\": [
${spdx_relationships}
  ]
}
")
endfunction()

# unpack(<dir> archive): a fresh folder holding the archive's files (.deb or .zip).
function(unpack out archive)
  run(dir mktemp -d)
  if(archive MATCHES "\\.deb$")
    run(ignored dpkg-deb --extract ${archive} ${dir})
  else()
    run(ignored ${CMAKE_COMMAND} -E chdir ${dir} ${CMAKE_COMMAND} -E tar xf ${archive})
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# ---- The Debian package ----

function(describe_deb deb)
  get_filename_component(name ${deb} NAME)
  unpack(tree ${deb})
  set(exe ${tree}/usr/bin/${QUORVANE_NAME})
  file(SHA256 ${exe} program_sha256)
  # Linked: the shared libraries the executable names, as the loader finds them.
  run(dynamic objdump -p ${exe})
  run(cache ldconfig -p)
  set(libraries "")
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" soname "${entry}")
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${soname}")
    string(REGEX MATCH "\t${pattern} \\([^)]*x86-64[^)]*\\) => ([^\n]+)" found "${cache}")
    if(NOT found)
      message(FATAL_ERROR "release_metadata: the loader does not know ${soname}")
    endif()
    list(APPEND libraries "${CMAKE_MATCH_1}")
  endforeach()
  find_owners(${QUORVANE_BOOST_HEADER} ${libraries})
  spdx_begin()
  # Compiled in: the Boost headers.
  spdx_debian(STATIC_LINK SPDXRef-Program ${owner_${QUORVANE_BOOST_HEADER}})
  # Linked: each package of those libraries, once.
  set(linked "")
  foreach(library IN LISTS libraries)
    set(package ${owner_${library}})
    if(NOT package IN_LIST linked)
      list(APPEND linked ${package})
      spdx_debian(DYNAMIC_LINK SPDXRef-Program ${package})
    endif()
  endforeach()
  # Depended on: what else the package's Depends field names.
  run(depends dpkg-deb --field ${deb} Depends)
  string(REGEX REPLACE " *\\([^)]*\\)" "" depends "${depends}")
  string(REGEX REPLACE " *[,|] *" ";" depends "${depends}")
  foreach(package IN LISTS depends)
    if(NOT package IN_LIST linked)
      spdx_debian(DEPENDS_ON SPDXRef-Artifact ${package})
    endif()
  endforeach()
  spdx_write(${name} INSTALL ${program_sha256})
  file(REMOVE_RECURSE ${tree})
endfunction()

# ---- The Windows zip ----

function(describe_zip zip)
  get_filename_component(name ${zip} NAME)
  unpack(tree ${zip})
  set(exe_name ${QUORVANE_NAME}.exe)
  file(SHA256 ${tree}/${exe_name} program_sha256)
  file(REMOVE_RECURSE ${tree})
  file(SHA256 ${zip} zip_sha256)
  string(TOUPPER ${zip_sha256} zip_sha256_upper)
  include(${WINDOWS_SETTINGS})

  # Compiled in: the Boost headers, and the runtime libraries the compiler links statically, found
  # as it finds them.
  set(parts "libstdc++.a|libstdc++|*" "libgcc.a|libgcc|*" "libmingwex.a|mingw-w64-runtime|*"
      "libwinpthread.a|winpthreads|mingw-w64-libraries/winpthreads/*")
  set(paths "")
  foreach(part IN LISTS parts)
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 library)
    run(path_${library} ${QUORVANE_CXX_COMPILER} -print-file-name=${library})
    list(APPEND paths "${path_${library}}")
  endforeach()
  find_owners(${QUORVANE_BOOST_HEADER} ${paths})
  spdx_begin()
  spdx_debian(STATIC_LINK SPDXRef-Program ${owner_${QUORVANE_BOOST_HEADER}})
  foreach(part IN LISTS parts)
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 library)
    list(GET part 1 component)
    list(GET part 2 files)
    spdx_debian(STATIC_LINK SPDXRef-Program ${owner_${path_${library}}} NAME ${component}
                FILES "${files}")
  endforeach()
  spdx_write(${name} ARCHIVE ${program_sha256})

  # winget: a portable executable in a zip, under its own command name.
  set(id "${QUORVANE_VENDOR}.QuorvaneMCP")
  set(schema "# yaml-language-server: $schema=https://aka.ms/winget-manifest")
  set(head "PackageIdentifier: ${id}\nPackageVersion: ${QUORVANE_VERSION}\n")
  set(tail "ManifestVersion: 1.6.0\n")
  file(WRITE ${DIST}/winget/${id}.yaml "${schema}.version.1.6.0.schema.json
${head}DefaultLocale: en-US
ManifestType: version
${tail}")
  file(WRITE ${DIST}/winget/${id}.installer.yaml "${schema}.installer.1.6.0.schema.json
${head}InstallerType: zip
NestedInstallerType: portable
NestedInstallerFiles:
  - RelativeFilePath: ${exe_name}
    PortableCommandAlias: ${QUORVANE_NAME}
MinimumOSVersion: 10.0.0.0
ReleaseDate: ${release_date}
Installers:
  - Architecture: x64
    InstallerUrl: ${release_url}/${name}
    InstallerSha256: ${zip_sha256_upper}
ManifestType: installer
${tail}")
  file(WRITE ${DIST}/winget/${id}.locale.en-US.yaml "${schema}.defaultLocale.1.6.0.schema.json
${head}PackageLocale: en-US
Publisher: ${QUORVANE_VENDOR}
PackageName: ${QUORVANE_NAME}
PackageUrl: ${QUORVANE_HOMEPAGE_URL}
License: ${QUORVANE_LICENSE}
Copyright: ${QUORVANE_COPYRIGHT}
ShortDescription: ${QUORVANE_SUMMARY}
Moniker: ${QUORVANE_NAME}
Tags:
  - mcp
ManifestType: defaultLocale
${tail}")

  # Scoop: the same zip, its executable on the path.
  json(j_description "${QUORVANE_SUMMARY}")
  file(WRITE ${DIST}/scoop/${QUORVANE_NAME}.json "{
  \"version\": \"${QUORVANE_VERSION}\",
  \"description\": ${j_description},
  \"homepage\": \"${QUORVANE_HOMEPAGE_URL}\",
  \"license\": \"${QUORVANE_LICENSE}\",
  \"architecture\": {
    \"64bit\": {
      \"url\": \"${release_url}/${name}\",
      \"hash\": \"${zip_sha256}\"
    }
  },
  \"bin\": \"${exe_name}\"
}
")
endfunction()

file(GLOB debs ${DIST}/*.deb)
file(GLOB zips ${DIST}/*.zip)
foreach(deb IN LISTS debs)
  describe_deb(${deb})
endforeach()
foreach(zip IN LISTS zips)
  if(NOT WINDOWS_SETTINGS)
    message(FATAL_ERROR "release_metadata: ${zip} needs WINDOWS_SETTINGS")
  endif()
  describe_zip(${zip})
endforeach()

# The checksums of everything above, by name in sorted order.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${DIST}/${file} sha256)
  string(APPEND sums "${sha256}  ${file}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
