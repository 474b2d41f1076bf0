# The export table of tolbex.dll, made from src/api/windows/export_table.txt.
#
# The linker's .def gives each entry its exported form (_Name@N for decorated
# names, Name for plain and cdecl ones); the import library comes from dlltool
# with a second .def that binds the names C and C++ callers reference
# (Name@N) to the exported ones. The linker's own import library would bind
# them to the undecorated internal names, which do not exist in the table.

# The names a header declares with TOLBEX_CALL or TOLBEX_CDECL (or, for
# TOLBEX_API without a convention, the host helpers).
function(_tolbex_declared_names header pattern out)
  file(READ ${header} _text)
  string(REGEX MATCHALL "${pattern}" _matches "${_text}")
  set(_names "")
  foreach(m ${_matches})
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*\\($" _name "${m}")
    string(REPLACE "(" "" _name "${_name}")
    list(APPEND _names ${_name})
  endforeach()
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# tolbex_windows_exports(TARGET HOST_HELPERS): writes the two .def files,
# links TARGET with the first and replaces its import library.
function(tolbex_windows_exports target host_helpers)
  set(_table ${PROJECT_SOURCE_DIR}/src/api/windows/export_table.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_table} ${PROJECT_SOURCE_DIR}/include/tolbex.h ${PROJECT_SOURCE_DIR}/include/tolbex_host.h)
  _tolbex_declared_names(${PROJECT_SOURCE_DIR}/include/tolbex.h
                         "TOLBEX_(CALL|CDECL)[ \t*]+(Tolbex|HI_VOICE)_[A-Za-z0-9_]+\\(" _declared)

  file(STRINGS ${_table} _lines REGEX "^[A-Za-z]")
  set(_link "LIBRARY tolbex.dll\nEXPORTS\n")
  set(_import "LIBRARY tolbex.dll\nEXPORTS\n")
  set(_listed "")
  foreach(line ${_lines})
    string(REGEX REPLACE "[ \t]+" ";" _fields "${line}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _form)
    list(GET _fields 2 _bytes)
    list(APPEND _listed ${_name})
    if(NOT _name IN_LIST _declared)
      continue()
    endif()
    if(_form STREQUAL "decorated")
      string(APPEND _link "  _${_name}@${_bytes} = ${_name}@${_bytes}\n")
      string(APPEND _import "  ${_name}@${_bytes} == _${_name}@${_bytes}\n")
    elseif(_form STREQUAL "plain")
      string(APPEND _link "  ${_name} = ${_name}@${_bytes}\n")
      string(APPEND _import "  ${_name}@${_bytes} == ${_name}\n")
    elseif(_form STREQUAL "cdecl")
      string(APPEND _link "  ${_name}\n")
      string(APPEND _import "  ${_name}\n")
    else()
      message(FATAL_ERROR "${_table}: unknown form '${_form}' of ${_name}")
    endif()
  endforeach()
  foreach(name ${_declared})
    if(NOT name IN_LIST _listed)
      message(FATAL_ERROR "include/tolbex.h declares ${name}, which ${_table} lacks: add its export form there")
    endif()
  endforeach()
  if(host_helpers)
    _tolbex_declared_names(${PROJECT_SOURCE_DIR}/include/tolbex_host.h
                           "TOLBEX_API[^;(]*[ \t*]TolbexHost_[A-Za-z0-9_]+\\(" _helpers)
    foreach(name ${_helpers})
      string(APPEND _link "  ${name}\n")
      string(APPEND _import "  ${name}\n")
    endforeach()
  endif()

  set(_link_def ${CMAKE_CURRENT_BINARY_DIR}/tolbex.def)
  set(_import_def ${CMAKE_CURRENT_BINARY_DIR}/tolbex-import.def)
  file(CONFIGURE OUTPUT ${_link_def} CONTENT "${_link}")
  file(CONFIGURE OUTPUT ${_import_def} CONTENT "${_import}")
  target_sources(${target} PRIVATE ${_link_def})
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_DLLTOOL} -D tolbex.dll -d ${_import_def} -l $<TARGET_LINKER_FILE:${target}>
                     COMMENT "Import library of tolbex.dll")
endfunction()
