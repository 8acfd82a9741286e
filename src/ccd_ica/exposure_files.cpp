#include "ccd_ica/exposure_files.h"

void ExposureFiles::started(bool pair) {
    pair_ = pair;
    // With one file per exposure from now on, a file still awaited of a pair will not be told
    // apart from the new exposure's own: waiting for it would keep that exposure from ending.
    if (!pair) lateRaw_ = lateJpeg_ = false;
}

ExposureFiles::File ExposureFiles::came(bool raw, bool running) {
    if (raw && lateRaw_) {
        lateRaw_ = false;
        return {INDIGO_EVERY_DIALECT, INDIGO_INDI_DIALECT};
    }
    if (!raw && lateJpeg_) {
        lateJpeg_ = false;
        return {INDIGO_BUS_DIALECT, std::nullopt};
    }
    // Live view, or a picture taken on the camera itself.
    if (!running) return {INDIGO_EVERY_DIALECT, std::nullopt};
    if (!pair_) return {INDIGO_EVERY_DIALECT, INDIGO_EVERY_DIALECT};
    if (raw) {
        lateJpeg_ = true;
        return {INDIGO_EVERY_DIALECT, INDIGO_EVERY_DIALECT};
    }
    lateRaw_ = true;
    return {INDIGO_BUS_DIALECT, INDIGO_BUS_DIALECT};
}
