# Writes each flag SVG of SOURCE/{4x3,1x1} flattened by rsvg-convert into TARGET/{4x3,1x1}.
# Run with cmake -P; RSVG_CONVERT, SOURCE and TARGET are given with -D.
foreach(shape 4x3 1x1)
  file(REMOVE_RECURSE ${TARGET}/${shape})
  file(MAKE_DIRECTORY ${TARGET}/${shape})
  file(GLOB flags ${SOURCE}/${shape}/*.svg)
  if(NOT flags)
    message(FATAL_ERROR "no flags under ${SOURCE}/${shape}")
  endif()
  foreach(flag IN LISTS flags)
    get_filename_component(name ${flag} NAME)
    execute_process(COMMAND ${RSVG_CONVERT} -f svg -o ${TARGET}/${shape}/${name} ${flag}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "rsvg-convert failed on ${flag}")
    endif()
  endforeach()
endforeach()
