# find_package(Ostrel) gives the imported program Ostrel::Ostrel, the loader's header as
# Ostrel::Records, and ostrel_target_hex().

# Its own policies, whatever cmake_minimum_required the project that loads it gives (or none):
# the functions defined here keep them when they are called.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.31)

include("${CMAKE_CURRENT_LIST_DIR}/OstrelTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/OstrelGenerate.cmake")

cmake_policy(POP)
