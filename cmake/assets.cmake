# The packaged assets, made in the build tree from Debian and npm packages (never committed),
# laid out as they are installed: share/pelq/assets/
#   fonts  Inter (fonts-inter) and "Inter Tnum", a copy with tabular figures built in
#   icons  Material Icons Round (npm material-icons), woff2 turned into TTF
#   flags  4x3 and 1x1 flag SVGs (npm flag-icons), flattened so QtSvg draws them whole
# The real core given by PELQ_CORE_BINARY goes to libexec/pelq/ instead (see below).
# Every tool is checked here, so a missing one stops the configure step instead of
# yielding a program without its fonts or flags.

set(PELQ_ASSET_DIR ${CMAKE_BINARY_DIR}/share/pelq/assets)
set(PELQ_MATERIAL_ICONS_VERSION 1.13.14)
set(PELQ_FLAG_ICONS_VERSION 7.6.0)
set(PELQ_INTER_DIR /usr/share/fonts/opentype/inter CACHE PATH "Where fonts-inter keeps Inter's OpenType files")
# The system interpreter has Debian's fonttools; a user-installed one may not.
set(PELQ_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with fontTools, for the tabular-figure font")

function(pelq_require_program var program package)
  find_program(${var} ${program})
  if(NOT ${var})
    message(FATAL_ERROR "${program} not found: install ${package} (scripts/setup.sh does)")
  endif()
endfunction()

set(inter_weights Regular Medium SemiBold Bold ExtraBold)
foreach(weight IN LISTS inter_weights)
  if(NOT EXISTS ${PELQ_INTER_DIR}/Inter-${weight}.otf)
    message(FATAL_ERROR "${PELQ_INTER_DIR}/Inter-${weight}.otf not found: install the Debian package fonts-inter")
  endif()
endforeach()
execute_process(COMMAND ${PELQ_PYTHON} -c "import fontTools" RESULT_VARIABLE fonttools_missing
                OUTPUT_QUIET ERROR_QUIET)
if(fonttools_missing)
  message(FATAL_ERROR "${PELQ_PYTHON} cannot import fontTools: install the Debian package python3-fonttools")
endif()
pelq_require_program(PELQ_NPM npm "the Debian package npm")
pelq_require_program(PELQ_WOFF2_DECOMPRESS woff2_decompress "the Debian package woff2")
pelq_require_program(PELQ_RSVG_CONVERT rsvg-convert "the Debian package librsvg2-bin")

set(asset_outputs)

# Inter and its tabular-figure copy.
foreach(weight IN LISTS inter_weights)
  set(source ${PELQ_INTER_DIR}/Inter-${weight}.otf)
  add_custom_command(
    OUTPUT ${PELQ_ASSET_DIR}/fonts/Inter-${weight}.otf
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PELQ_ASSET_DIR}/fonts/Inter-${weight}.otf
    DEPENDS ${source}
    VERBATIM)
  add_custom_command(
    OUTPUT ${PELQ_ASSET_DIR}/fonts/InterTnum-${weight}.otf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PELQ_ASSET_DIR}/fonts
    COMMAND ${PELQ_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/freeze_tnum.py ${source}
            ${PELQ_ASSET_DIR}/fonts/InterTnum-${weight}.otf "Inter Tnum"
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/freeze_tnum.py
    COMMENT "Freezing tabular figures into Inter ${weight}"
    VERBATIM)
  list(APPEND asset_outputs ${PELQ_ASSET_DIR}/fonts/Inter-${weight}.otf ${PELQ_ASSET_DIR}/fonts/InterTnum-${weight}.otf)
endforeach()

# npm tarballs stay in the build tree, so a rebuild does not fetch them again.
set(npm_dir ${CMAKE_BINARY_DIR}/npm)
file(MAKE_DIRECTORY ${npm_dir})
function(pelq_npm_tarball name version)
  add_custom_command(
    OUTPUT ${npm_dir}/${name}-${version}.tgz
    COMMAND ${PELQ_NPM} pack --silent ${name}@${version}
    WORKING_DIRECTORY ${npm_dir}
    COMMENT "Fetching the npm package ${name}@${version}"
    VERBATIM)
endfunction()
pelq_npm_tarball(material-icons ${PELQ_MATERIAL_ICONS_VERSION})
pelq_npm_tarball(flag-icons ${PELQ_FLAG_ICONS_VERSION})

# Material Icons Round.
set(icons_tgz ${npm_dir}/material-icons-${PELQ_MATERIAL_ICONS_VERSION}.tgz)
set(icons_pkg ${npm_dir}/material-icons/package)
add_custom_command(
  OUTPUT ${PELQ_ASSET_DIR}/icons/MaterialIconsRound-Regular.ttf
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${icons_pkg}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}/material-icons
  COMMAND ${CMAKE_COMMAND} -E chdir ${npm_dir}/material-icons ${CMAKE_COMMAND} -E tar xzf ${icons_tgz}
  COMMAND ${PELQ_WOFF2_DECOMPRESS} ${icons_pkg}/iconfont/material-icons-round.woff2
  COMMAND ${CMAKE_COMMAND} -E copy ${icons_pkg}/iconfont/material-icons-round.ttf
          ${PELQ_ASSET_DIR}/icons/MaterialIconsRound-Regular.ttf
  DEPENDS ${icons_tgz}
  COMMENT "Converting Material Icons Round to TTF"
  VERBATIM)
list(APPEND asset_outputs ${PELQ_ASSET_DIR}/icons/MaterialIconsRound-Regular.ttf)

# Flags, flattened: QtSvg ignores markers and some references that rsvg resolves. The folder
# is one output, so a stamp stands for it.
set(flags_tgz ${npm_dir}/flag-icons-${PELQ_FLAG_ICONS_VERSION}.tgz)
set(flags_stamp ${npm_dir}/flags-${PELQ_FLAG_ICONS_VERSION}.stamp)
add_custom_command(
  OUTPUT ${flags_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${npm_dir}/flag-icons
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}/flag-icons
  COMMAND ${CMAKE_COMMAND} -E chdir ${npm_dir}/flag-icons ${CMAKE_COMMAND} -E tar xzf ${flags_tgz}
  COMMAND ${CMAKE_COMMAND} -DRSVG_CONVERT=${PELQ_RSVG_CONVERT} -DSOURCE=${npm_dir}/flag-icons/package/flags
          -DTARGET=${PELQ_ASSET_DIR}/flags -P ${PROJECT_SOURCE_DIR}/cmake/flatten_flags.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${flags_stamp}
  DEPENDS ${flags_tgz} ${PROJECT_SOURCE_DIR}/cmake/flatten_flags.cmake
  COMMENT "Flattening the flag-icons SVGs"
  VERBATIM)
list(APPEND asset_outputs ${flags_stamp})

# The tunnel core is not part of the sources: a real one is packaged when given. Linux keeps
# programs out of share/, so it goes to libexec/pelq/, where the program looks first.
set(PELQ_CORE_BINARY "" CACHE FILEPATH "A real Xray core executable to package beside the program")
if(WIN32)
  set(PELQ_CORE_DESTINATION share/pelq/assets/bin)
else()
  set(PELQ_CORE_DESTINATION libexec/pelq)
endif()
if(PELQ_CORE_BINARY)
  if(NOT EXISTS "${PELQ_CORE_BINARY}")
    message(FATAL_ERROR "PELQ_CORE_BINARY does not exist: ${PELQ_CORE_BINARY}")
  endif()
  set(core_copy ${CMAKE_BINARY_DIR}/${PELQ_CORE_DESTINATION}/${PELQ_CORE_FILE_NAME})
  add_custom_command(
    OUTPUT ${core_copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${PELQ_CORE_BINARY} ${core_copy}
    DEPENDS ${PELQ_CORE_BINARY}
    VERBATIM)
  list(APPEND asset_outputs ${core_copy})
  install(PROGRAMS ${core_copy} DESTINATION ${PELQ_CORE_DESTINATION})
endif()

add_custom_target(pelq_assets ALL DEPENDS ${asset_outputs})

# A core left in assets/bin/ by an older build tree is not installed twice.
install(DIRECTORY ${PELQ_ASSET_DIR} DESTINATION share/pelq PATTERN bin EXCLUDE)
