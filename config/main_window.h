// The only window of TintaraConfig: header, one card per plug-in row, footer with update check and logs.
#pragma once

#include <QList>
#include <QMainWindow>
#include <string>

#include "config/plugin_table.h"

class PluginCard;
class QLabel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

signals:
    void window_was_shown();

public slots:
    void init_autoupdater();
    void check_legacy_ofx();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_ui();
    void refresh_cards();
    void on_install_requested(qel::PluginKind kind);
    void on_remove_requested(qel::PluginKind kind);
    void on_check_for_updates();
    void on_open_logs();
    void connect_update_reports();

public:
    QList<PluginCard*> cards;
    bool legacy_checked = false;
    QLabel* update_notice = nullptr;  // shows a newer version that the feed lists
};

// The executable's folder with "../Resources" appended, not normalised.
std::string resources_dir();
