#pragma once
// Who hears each file of an exposure, and with which file the exposure ends for them. A camera
// set to a raw and a JPEG format makes two files per exposure, one after the other. Clients of
// the bus's dialect take both: the exposure ends for them with its first file, the second
// following its end, as it always has. Clients of INDI's dialect take each BLOB report for a new
// frame: they hear only the raw file, and the exposure's end with it.
//
// A file that comes while the next exposure already runs (a client of the bus's dialect asked
// for it once the first file came) is still the earlier exposure's and does not end the next.
//
// Plain data, run loop only.

#include "indigo/indigo_bus.h"

#include <optional>

class ExposureFiles {
public:
    struct File {
        indigo_dialect image;              // who hears the file
        std::optional<indigo_dialect> end; // whose exposure it ends, if anyone's
    };

    // An exposure was asked for; `pair`: the camera's format makes a JPEG and a raw file.
    void started(bool pair);
    // A file came; `running`: an exposure asked for has not ended yet.
    File came(bool raw, bool running);
    // Clients of INDI's dialect still wait for an ended exposure's raw file, and its end.
    bool indiWaiting() const { return lateRaw_; }
    // That wait is over without the file (the download failed, or it never came).
    void indiGaveUp() { lateRaw_ = false; }
    // The session ended: nothing more comes.
    void reset() { *this = ExposureFiles(); }

private:
    bool pair_ = false;
    bool lateRaw_ = false;  // a pair's JPEG came first and ended the exposure for the bus
    bool lateJpeg_ = false; // a pair's raw came first and ended the exposure for everyone
};
