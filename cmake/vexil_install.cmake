# Install rules of the query library (included from src/library/CMakeLists.txt), which also
# builds structures (vexil/build.h): the public headers, the shared and static libraries, the CMake package (vexilConfig.cmake,
# vexilConfigVersion.cmake, vexilTargets.cmake) and the pkg-config file vexil.pc.
include(CMakePackageConfigHelpers)

set(VEXIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vexil)

install(FILES ${PROJECT_SOURCE_DIR}/include/vexil/query.h ${PROJECT_SOURCE_DIR}/include/vexil/query.hpp
              ${PROJECT_SOURCE_DIR}/include/vexil/build.h ${PROJECT_SOURCE_DIR}/include/vexil/version.h
              ${PROJECT_SOURCE_DIR}/include/vexil/remote.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexil)
install(TARGETS vexil_query vexil_query_static EXPORT vexilTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vexilTargets NAMESPACE vexil:: DESTINATION ${VEXIL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vexilConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vexilConfig.cmake INSTALL_DESTINATION ${VEXIL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vexilConfigVersion.cmake
                                 VERSION ${VEXIL_QUERY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexilConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vexilConfigVersion.cmake
        DESTINATION ${VEXIL_CMAKE_DIR})

# pkg-config: `pkg-config --cflags --libs vexil` links the shared library; `--static` adds what
# the static archive needs from the C++ runtime.
# The prefix is found from the file's own place, so the file is right for any --prefix.
file(RELATIVE_PATH VEXIL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VEXIL_PC_TO_PREFIX "${VEXIL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexil.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vexil.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
