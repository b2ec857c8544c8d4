/*
 * Builds the title from the model's state: batch progress while processing, otherwise the number
 * of selected files.
 */
#include "views/WindowTitle.h"

#include "model/ProcessingViewModel.h"

#include <algorithm>
#include <cmath>

namespace Quorvel {

QString WindowTitle::of(const ProcessingViewModel &model)
{
    if (model.isProcessing())
        return tr("Quorvel - %1").arg(progress(model));
    const int count = int(model.selectedFileURLs().size());
    if (count == 0)
        return tr("Quorvel");
    return tr("Quorvel - %n file(s)", nullptr, count);
}

QString WindowTitle::progress(const ProcessingViewModel &model)
{
    const BatchProgress batch = model.batchProgress();
    // Between "Remove Stars" and the first file's start the batch has no place yet.
    const int total = batch.total > 0 ? batch.total : int(model.selectedFileURLs().size());
    // The inner max keeps the upper bound at 1 or more, as std::clamp needs; position 0 shows as
    // 1.
    const int position = std::clamp(batch.position, 1, std::max(total, 1));
    return tr("%1/%2 - %3%").arg(position).arg(total).arg(percent(batch.fraction));
}

int WindowTitle::percent(double fraction)
{
    // The tiny addend rescues products just under a whole number: 0.29 * 100.0 would otherwise
    // floor to 28.
    return std::clamp(int(std::floor(fraction * 100.0 + 1e-9)), 0, 100);
}

} // namespace Quorvel
