// The built-in pictures of the tray modes and tool dialogs: the application icon (the shared
// resource of pictures.h), and, drawn in code, the tray icon's frames, the menu's About bitmaps,
// the about banner and the language picture.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <string>

namespace brelvo {

// Picture numbers, as the resources of the updater's executable number them.
inline constexpr int kIconApplication = 106;
inline constexpr int kIconError = 110;
inline constexpr int kIconDone = 111;
inline constexpr int kIconCheckFirst = 112;  // 112-116: checking for a new version
inline constexpr int kIconCheckLast = 116;
inline constexpr int kIconDownloadFirst = 117;  // 117-120: downloading
inline constexpr int kIconDownloadLast = 120;
inline constexpr int kIconInstallFirst = 121;  // 121-128: installing
inline constexpr int kIconInstallLast = 128;
inline constexpr int kBitmapAboutBanner = 139;
inline constexpr int kBitmapAboutUnchecked = 141;
inline constexpr int kBitmapAboutChecked = 142;
inline constexpr int kBitmapLanguage = 163;

// The picture of a number above, drawn at `size`; a null pixmap for any other number.
QPixmap BuiltInPicture(int id, QSize size);

// An icon with the picture at the tray's and the title bar's sizes.
QIcon BuiltInIcon(int id);

}  // namespace brelvo
