# The module is built from layers, one library per folder. A layer's units compile
# against include/ (the common ground: the host interface, the records, the module's
# globals in KestrelModule.h), their own folder and the layers below them, and
# nothing else: a unit that includes a header of a layer above its own, or of the
# simulator, does not compile.
#
#   kestrel_layer(kestrel_usb FOLDER usb BELOW kestrel_platform)
#
# makes usb/ a layer above platform/ and adds its objects to ORKAKSTR and to the
# tests' MODULE option (a folder without sources yet makes no layer; the glob sees
# the first one arrive). A layer above it that calls into it uses it as well:
#
#   kestrel_layer_uses(kestrel_frame kestrel_usb)
#
# The layers each one may reach are kept (KESTREL_LAYER_BELOW_<target>), so the
# link-wall test (frame_layer_link) checks at link time what the includes check at
# compile time.

# Flags of the module's own objects, in the Linux and the Windows build alike.
# KESTREL_MODULE_UNIT shuts the layer's test hooks and extension interface out.
add_library(kestrel_module_flags INTERFACE)
target_compile_options(kestrel_module_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -Wmissing-declarations>)
target_compile_definitions(kestrel_module_flags INTERFACE KESTREL_MODULE_UNIT)

function(kestrel_layer target)
  cmake_parse_arguments(L "" "FOLDER" "BELOW" ${ARGN})
  kestrel_glob(sources ${L_FOLDER})
  if(NOT sources)
    return()
  endif()
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/${L_FOLDER})
  target_link_libraries(${target} PUBLIC kestrel_headers ${L_BELOW} PRIVATE kestrel_warnings kestrel_module_flags)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY KESTREL_LAYERS ${target})
  set_property(GLOBAL PROPERTY KESTREL_LAYER_BELOW_${target} ${L_BELOW})
endfunction()

function(kestrel_layer_uses target)
  target_link_libraries(${target} PUBLIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KESTREL_LAYER_BELOW_${target} ${ARGN})
endfunction()

# The layers that target reaches, directly or through the ones it reaches.
function(kestrel_layer_reach target out)
  set(reach)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo layer)
    get_property(below GLOBAL PROPERTY KESTREL_LAYER_BELOW_${layer})
    foreach(next IN LISTS below)
      if(NOT next IN_LIST reach)
        list(APPEND reach ${next})
        list(APPEND todo ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()
