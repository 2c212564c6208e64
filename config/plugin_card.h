// One card of the main window: a plug-in row's title, hosts, state and its Install, Update, Remove buttons.
#pragma once

#include <QFrame>

#include "config/plugin_table.h"

class QLabel;
class QPushButton;

class PluginCard : public QFrame {
    Q_OBJECT
public:
    PluginCard(qel::PluginKind kind, const QString& title, const QString& hosts, QWidget* parent);

    void set_state(bool installed, const QString& installed_version, const QString& carried_version,
                   const QString& display_version);

signals:
    void install_requested(qel::PluginKind kind);
    void update_requested(qel::PluginKind kind);
    void remove_requested(qel::PluginKind kind);

public:
    qel::PluginKind kind;
    QLabel* status_dot = nullptr;
    QLabel* status_label = nullptr;
    QLabel* version_label = nullptr;
    QPushButton* install_button = nullptr;
    QPushButton* update_button = nullptr;
    QPushButton* remove_button = nullptr;
};

// Makes the 10 x 10 label a filled disc of that colour.
void set_dot_color(QWidget* widget, const QString& colour);
