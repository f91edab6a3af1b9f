# Links the system's tcc into the staged toolchain when one is installed.
if(TCC)
  file(CREATE_LINK ${TCC} ${OUT} SYMBOLIC)
endif()
