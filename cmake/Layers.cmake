# The layers of src/, each a static library travlok_<layer>:
#
#   common -> lzrw -> {srec, binimage} -> imageops -> front -> (main)
#
# A layer's code may include headers of its own folder and of the layers below it, and nothing
# else. The build enforces this: no target sees src/ as a whole. Each layer has a staging folder
# build/layers/<layer> that holds a link to its own folder and to each folder below it, and that
# folder is the only project include path of the layer's library (and of its tests). An #include
# of a higher or a sibling layer names a file that is not there, and the build fails.

set(TRAVLOK_LAYERS common lzrw srec binimage imageops front)
set(TRAVLOK_LAYER_SEES_common common)
set(TRAVLOK_LAYER_SEES_lzrw lzrw common)
set(TRAVLOK_LAYER_SEES_srec srec lzrw common)
set(TRAVLOK_LAYER_SEES_binimage binimage lzrw common)
set(TRAVLOK_LAYER_SEES_imageops imageops srec binimage lzrw common)
set(TRAVLOK_LAYER_SEES_front front imageops srec binimage lzrw common)

foreach(layer IN LISTS TRAVLOK_LAYERS)
  set(stage "${PROJECT_BINARY_DIR}/layers/${layer}")
  file(MAKE_DIRECTORY "${stage}")
  # Links left from an earlier configuration are removed one by one (never followed).
  file(GLOB old_links LIST_DIRECTORIES true "${stage}/*")
  foreach(link IN LISTS old_links)
    file(REMOVE "${link}")
  endforeach()
  foreach(visible IN LISTS TRAVLOK_LAYER_SEES_${layer})
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${visible}" "${stage}/${visible}" SYMBOLIC)
  endforeach()
endforeach()

# travlok_layer_includes(<target> <layer>): <target> may include the headers that <layer> sees.
function(travlok_layer_includes target layer)
  if(NOT DEFINED TRAVLOK_LAYER_SEES_${layer})
    message(FATAL_ERROR "unknown layer ${layer}")
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_BINARY_DIR}/layers/${layer}")
endfunction()
