# The Qt window: TCS_Main with its Designer form in the library quorvel_window (the window tests
# link it too), and the program quorvel.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The program's icon needs only Qt GUI: the window and the build-time tool that writes the icon
# theme's files (packaging/) draw it with the same code.
add_library(quorvel_icon STATIC ${CMAKE_CURRENT_LIST_DIR}/program_icon.cpp ${CMAKE_CURRENT_LIST_DIR}/program_icon.h)
target_include_directories(quorvel_icon PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvel_icon PUBLIC Qt6::Gui)

# The form's generated header is part of chksum_u.h, so whoever includes that needs its folder.
qt6_wrap_ui(quorvel_window_form ${CMAKE_CURRENT_LIST_DIR}/chksum_u.ui)
add_library(quorvel_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/chksum_u.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_pictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_pictures.h
  ${CMAKE_CURRENT_LIST_DIR}/chksum_u.h
  ${quorvel_window_form})
set_target_properties(quorvel_window PROPERTIES AUTOMOC ON)
target_include_directories(quorvel_window PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(quorvel_window PUBLIC quorvel_core quorvel_icon Qt6::Widgets Threads::Threads)

add_executable(quorvel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvel PRIVATE quorvel_window)
install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
