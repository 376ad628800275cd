# Runs at install time: writes the desktop entry with the program's installed path.
set(_exec "${CMAKE_INSTALL_PREFIX}/${WENDRO_BINDIR}/wendro")
# Inside the quoted Exec value '"', '`', '$' and '\' are escaped; a desktop-entry string doubles
# each backslash, and '%' starts a field code unless doubled.
foreach(_c "\\" "\"" "`" "$")
  string(REPLACE "${_c}" "\\${_c}" _exec "${_exec}")
endforeach()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
file(READ "${WENDRO_ENTRY_IN}" _entry)
string(REPLACE "@WENDRO_EXEC@" "\"${_exec}\"" _entry "${_entry}")
set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${WENDRO_APPDIR}")
message(STATUS "Installing: ${_dir}/com.wendro.app.desktop")
file(MAKE_DIRECTORY "${_dir}")
file(WRITE "${_dir}/com.wendro.app.desktop" "${_entry}")
