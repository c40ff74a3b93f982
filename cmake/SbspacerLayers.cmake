# Each library of src/ is a layer: its sources see their own folder whole,
# and the layers it links see only the headers it lists as public. Both are
# include trees of links in the build folder, so an include of another
# layer's private header, or of a layer it does not link (a way up), finds
# no file and fails to build. src/ itself is on no library's include path.
#
#   sbspacer_layer(TARGET [FOLDERS dir...] PUBLIC_HEADERS dir/name.h...)
#
# A layer whose folder holds others (src/platform's top) names no folder:
# its sources then see only its public headers.
function(sbspacer_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "FOLDERS;PUBLIC_HEADERS")
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})  # made anew each time: no link of an older layout stays
  foreach(folder IN LISTS layer_FOLDERS)
    get_filename_component(parent ${root}/own/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/own/${folder} SYMBOLIC)
  endforeach()
  foreach(header IN LISTS layer_PUBLIC_HEADERS)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
      message(FATAL_ERROR "${target}: no such public header src/${header}")
    endif()
    get_filename_component(parent ${root}/public/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${header} ${root}/public/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root}/public)
  target_include_directories(${target} PRIVATE ${root}/own ${root}/public INTERFACE ${root}/public)
endfunction()
