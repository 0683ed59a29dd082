# Warnings for our own targets, and the floating-point rule: no fused multiply-add contraction,
# so that thresholds, rounding and truncated galvo values do not move between machines.
add_compile_options(-ffp-contract=off)

function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                         -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()
