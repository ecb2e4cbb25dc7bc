// Share-data import of the first-generation client.

#include "device/zelto30/jxzelto30.h"

#include <QFileInfo>

#include "device/share/jxsharepackage.h"
#include "jxenv.h"
#include "jxlog.h"
#include "psf/gen1/jxpsf.h"

bool JXZelto30::setShareData(QString path)
{
    // Loading the image clears the error flag; without a data store this import leaves it as the caller saw it.
    const bool errorBefore = m_error;
    getExtFlash();
    if (!m_psf) {
        JX_WARNING << "no data store to import into";
        m_error = errorBefore;
        return false;
    }
    const QString folder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto30tmp");
    // A file the device has no room for is refused here, not dropped at the write-back: the others still go.
    const bool result =
        JXSharePackage::import(path, folder, [&](const QFileInfo& entry, JXSharePackage::Kind kind, QString&) {
            m_dirty = true;
            const QString file = entry.absoluteFilePath();
            return kind == JXSharePackage::Kind::Course ? setShareDataTrn(file) : setShareDataGPX(file);
        });
    m_error = !result;
    return result;
}

bool JXZelto30::setShareDataTrn(QString path)
{
    // The store logs why a course adds nothing.
    return m_psf && m_psf->TrnFromGPX(path);
}

bool JXZelto30::setShareDataGPX(QString path)
{
    return m_psf && m_psf->fromGPX(path);
}
