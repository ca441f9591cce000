# The program's code as one static library per directory of src/, each
# linking only the layers below it: host <- config <- qwk <- filter <- run.
# A layer's include root (in the build tree) holds a link to its own folder
# and nothing else, so "host/files.h" is found from host and from every
# layer above it, while an include that runs back up (src/host including
# "run/driver.h") does not compile. The driver's entry, src/run/main.cpp,
# is left to the program.
#
#   msgsieve_add_layers(PREFIX SOURCE_ROOT)
#
# makes PREFIX_host, PREFIX_config, PREFIX_qwk, PREFIX_filter and
# PREFIX_run from SOURCE_ROOT/src; whoever links one gets it and every
# layer below, with their include roots.
set(MSGSIEVE_LAYERS host config qwk filter run)

function(msgsieve_add_layers prefix source_root)
  set(below "")
  foreach(layer IN LISTS MSGSIEVE_LAYERS)
    file(GLOB sources CONFIGURE_DEPENDS ${source_root}/src/${layer}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    set(target ${prefix}_${layer})
    add_library(${target} STATIC ${sources})
    set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${source_root}/src/${layer} ${root}/${layer} SYMBOLIC)
    # The headers, named through the link: the include root is what the
    # layer exposes, and each header compiles by itself with no more than
    # that (the target PREFIX_LAYER_verify_interface_header_sets).
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source_root}/src/${layer} ${source_root}/src/${layer}/*.h)
    list(TRANSFORM headers PREPEND ${root}/${layer}/)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${root} FILES ${headers})
    set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
    target_link_libraries(${target} PUBLIC ${below})
    set(below ${target})
  endforeach()
endfunction()
