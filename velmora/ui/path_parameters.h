#pragma once
// The eight path parameters both pages keep, and moving them to forms and generators.

#include <QString>

class QSettings;

namespace velmora {

/// The eight path parameters that both pages keep, each page in its own settings group.
struct PathParameters {
    bool blackInvert = false;
    bool sweepFile = true;
    int outputLayer = 30;
    int outputMode = 0;
    double angleStart = 0.0;
    double angleAdd = 45.0;
    int fillMode = 0;
    double fillSpace = 0.01;

    /// Reads the group's eight keys by the settings read rule, in the order of the form.
    static PathParameters load(QSettings *settings, const QString &group);
    /// Writes them; switches as 0 or 1.
    void save(QSettings *settings, const QString &group) const;
};

/// Puts the parameters into a form that has the standard parameter controls (the controls clamp).
template <typename Form> void showPathParameters(Form *ui, const PathParameters &p) {
    ui->checkBoxInvert->setChecked(p.blackInvert);
    ui->checkBSweep->setChecked(p.sweepFile);
    ui->spinBoxOutputLayer->setValue(p.outputLayer);
    ui->cmbOutputMode->setCurrentIndex(p.outputMode);
    ui->dSpinBoxAngleStart->setValue(p.angleStart);
    ui->dSpinBoxAngleAdd->setValue(p.angleAdd);
    ui->cmbFillMode->setCurrentIndex(p.fillMode);
    ui->dSpinBoxFillSpace->setValue(p.fillSpace);
}

/// The parameters as the form shows them.
template <typename Form> PathParameters formPathParameters(const Form *ui) {
    PathParameters p;
    p.blackInvert = ui->checkBoxInvert->isChecked();
    p.sweepFile = ui->checkBSweep->isChecked();
    p.outputLayer = ui->spinBoxOutputLayer->value();
    p.outputMode = ui->cmbOutputMode->currentIndex();
    p.angleStart = ui->dSpinBoxAngleStart->value();
    p.angleAdd = ui->dSpinBoxAngleAdd->value();
    p.fillMode = ui->cmbFillMode->currentIndex();
    p.fillSpace = ui->dSpinBoxFillSpace->value();
    return p;
}

/// Copies the parameters into a generator's parameter block (image or model mode).
template <typename Params> void applyPathParameters(const PathParameters &p, Params &out) {
    out.layers = p.outputLayer;
    out.invert = p.blackInvert;
    out.sweep = p.sweepFile;
    out.outputMode = p.outputMode;
    out.angleStart = p.angleStart;
    out.angleAdd = p.angleAdd;
    out.fillMode = p.fillMode;
    out.dotsPerMM = 1.0 / p.fillSpace;
}

} // namespace velmora
