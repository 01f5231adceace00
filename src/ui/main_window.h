#pragma once

#include <QMainWindow>

namespace vq {

// The application's single window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace vq
