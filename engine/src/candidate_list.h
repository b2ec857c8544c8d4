// The list of every candidate and what became of it, for the tool's
// candidate list and the recall benchmark.
#pragma once

#include "field_psf.h"
#include "peaks.h"
#include "star.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

std::vector<Candidate> candidateList(const std::vector<Star> &stars, const std::vector<Peak> &peaks,
                                    const std::vector<std::uint8_t> &secondLook, const FieldPsf &psf);

} // namespace quorvel2
