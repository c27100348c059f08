# The window's diagnostics (ping, ARP, SNMP). The packet, listing and
# platform code knows nothing of windows and is a library of its own, so its
# tests need no display; the frame methods are added to pelk-gui.
if(WIN32)
  set(PELK_DIAG_PLATFORM platform_win.cpp)
  set(PELK_DIAG_HEADERS ${CMAKE_CURRENT_LIST_DIR}/win)
else()
  set(PELK_DIAG_PLATFORM platform_linux.cpp)
  set(PELK_DIAG_HEADERS ${CMAKE_CURRENT_LIST_DIR}/unix)
endif()
add_library(pelk-diag STATIC
  ${CMAKE_CURRENT_LIST_DIR}/${PELK_DIAG_PLATFORM}
  ${CMAKE_CURRENT_LIST_DIR}/device_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icmp_echo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arp_listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snmp_message.cpp
)
target_include_directories(pelk-diag PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PELK_DIAG_HEADERS})
if(WIN32)
  target_link_libraries(pelk-diag PUBLIC iphlpapi ws2_32)
endif()
pelk_warnings(pelk-diag)

target_sources(pelk-gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snmp.cpp
)
target_link_libraries(pelk-gui PUBLIC pelk-diag)
