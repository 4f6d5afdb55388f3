# Installs the systemd unit with the program folder of this installation's prefix.
file(READ ${WENDRAKE_UNIT_SOURCE} unit)
string(REPLACE "/usr/lib/wendrake" "${CMAKE_INSTALL_PREFIX}/lib/wendrake" unit "${unit}")
file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/wendrake.service" "${unit}")
message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/wendrake.service")
