# The job role of the compute server: the job process's environment, routine table
# and job routines, as a static library on the core library. The server executable
# links it and calls job_main() for `--role job`; tests/c/server drives it in-process.
file(GLOB QRX_SERVER_JOB_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/job*.cpp)
list(APPEND QRX_SERVER_JOB_SOURCES ${CMAKE_CURRENT_LIST_DIR}/batchjob.cpp)
add_library(quorix_server_job STATIC ${QRX_SERVER_JOB_SOURCES})
target_include_directories(quorix_server_job PUBLIC ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR}/include
                           ${PROJECT_SOURCE_DIR})
target_link_libraries(quorix_server_job PUBLIC quorix_core)
