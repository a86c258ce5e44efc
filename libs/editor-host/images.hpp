#pragma once

// How image files between the hub and the editor are named. Images move as files in the editor
// host's work folder: "in-{launch}-{n}.{extension}" for an import, "out-{launch}-{n}.png" for
// an export, n counting every file of the editor host from 1.

#include <string>
#include <string_view>

namespace tessary::editor_host::images {

// The extension of an imported file: the one of a known image type ("image/png" png, gif,
// bmp, "image/jpeg" jpg, webp, "image/tiff" tif; the whole type compared exactly), else the
// name's own extension of 1 to 8 ASCII letters and digits in lower case, else "png".
std::string extension(std::string_view mime, std::string_view name);

// The file name offered for an export of the document titled `title`: the title's last path
// component without its extension and without white space at either end, then ".png";
// "Lumetto.png" when nothing is left.
std::string export_name(std::string_view title);

}  // namespace tessary::editor_host::images
