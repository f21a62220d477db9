# pelmo_pack_assets(TARGET name INPUT_DIR dir DEPENDS files... NAMESPACE ns FUNCTION fn
#                   [INCLUDE header] [INCLUDE_DIRS dirs...] [OBJECT])
# A static library (with OBJECT, an object library, whose table a program's own objects carry) whose one function `const pelmo::assets::AssetTable& ns::fn()` returns the
# files of INPUT_DIR, packed at build time by pelmo_assetpack. DEPENDS lists the files so the
# table is regenerated when they change.
function(pelmo_pack_assets)
  cmake_parse_arguments(arg "OBJECT" "TARGET;INPUT_DIR;NAMESPACE;FUNCTION;INCLUDE" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_table.cpp")
  set(include_args)
  if(arg_INCLUDE)
    set(include_args --include "${arg_INCLUDE}")
  endif()
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND pelmo_assetpack --input "${arg_INPUT_DIR}" --output "${generated}"
            --namespace "${arg_NAMESPACE}" --function "${arg_FUNCTION}" ${include_args}
    DEPENDS pelmo_assetpack ${arg_DEPENDS}
    COMMENT "Packing assets of ${arg_INPUT_DIR}"
    VERBATIM)
  if(arg_OBJECT)
    add_library(${arg_TARGET} OBJECT "${generated}")
  else()
    add_library(${arg_TARGET} STATIC "${generated}")
  endif()
  target_include_directories(${arg_TARGET} PUBLIC ${arg_INCLUDE_DIRS})
  target_link_libraries(${arg_TARGET} PUBLIC pelmo_support_assets)
endfunction()
