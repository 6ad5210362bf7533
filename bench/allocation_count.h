// Heap allocations made so far by the bench program that links
// allocation_count.cpp, which replaces the global allocation functions.
#pragma once

long allocations_so_far();
