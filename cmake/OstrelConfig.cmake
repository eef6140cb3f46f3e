# find_package(Ostrel) gives the imported program Ostrel::Ostrel, the loader's header as
# Ostrel::Records, and ostrel_target_hex().
include("${CMAKE_CURRENT_LIST_DIR}/OstrelTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/OstrelGenerate.cmake")
