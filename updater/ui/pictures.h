// The pictures of the updater's windows: those named in the settings (LOGOSMALL, LOGOLARGE,
// ICON) are loaded from their files and replaced by the built-in ones (Qt resources of
// wizard.qrc) when missing, unreadable or of the wrong size.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <string>

namespace brelvo {

// Built-in pictures.
inline const QString kHeaderPicture = QStringLiteral(":/brelvo/wizard/header.png");  // 435 x 58
inline const QString kWatermarkPicture =
    QStringLiteral(":/brelvo/wizard/watermark.png");  // 164 x 314
inline const QString kConfirmationBanner =
    QStringLiteral(":/brelvo/wizard/banner_confirmation.png");
inline const QString kErrorBanner = QStringLiteral(":/brelvo/wizard/banner_error.png");
inline const QString kInformationBanner = QStringLiteral(":/brelvo/wizard/banner_information.png");
inline const QString kWarningBanner = QStringLiteral(":/brelvo/wizard/banner_warning.png");
inline const QString kAuthenticationBanner =
    QStringLiteral(":/brelvo/wizard/banner_authentication.png");
inline const QString kCloseApplicationBanner =
    QStringLiteral(":/brelvo/wizard/banner_close_application.png");
inline const QString kApplicationIcon = QStringLiteral(":/brelvo/wizard/app_icon.png");  // 64 x 64

inline constexpr QSize kHeaderSize{435, 58};
inline constexpr QSize kWatermarkSize{164, 314};

// Makes the built-in pictures available (the interface library is static, so its resources
// must be registered); safe to call often, from the GUI thread.
void InitWizardResources();

// The picture in `file` when it loads and is exactly `size`; else the built-in `fallback`.
QPixmap LoadPicture(const std::string& file, QSize size, const QString& fallback);

// The large window icon: the [UPDATER] ICON file at 64 x 64 when it exists and loads, else the
// built-in application icon.
QIcon LoadWindowIcon();

}  // namespace brelvo
