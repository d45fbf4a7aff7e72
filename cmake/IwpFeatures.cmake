# What the configure step built and what it left out. Each feature is listed in the
# summary at the end of the configure step; one that is off names the Debian packages
# that would turn it on. Where the build promises every feature (IWP_FULL_BUILD, which
# the presets set), a missing library is an error naming its packages instead.
include(FeatureSummary)

# iwp_feature(NAME ENABLED DESCRIPTION PACKAGES)
function(iwp_feature name enabled description packages)
  if(enabled)
    add_feature_info("${name}" ON "${description}")
  elseif(packages)
    add_feature_info("${name}" OFF
      "${description}; to build it: apt-get install ${packages}, then configure a new build folder")
  else()
    add_feature_info("${name}" OFF "${description}")
  endif()
endfunction()

# iwp_missing(WHAT PACKAGES): the error for a library that a wanted feature lacks.
function(iwp_missing what packages)
  message(FATAL_ERROR "${what} not found. On Debian: apt-get install ${packages} "
                      "(tools/install-deps installs everything the build and the tests need).")
endfunction()
