// The plug-in card's widgets and its state rules.
#include "config/plugin_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/card_state.h"

// Builds one row of labels and buttons, then repaints it from a computed state. The constructor
// creates the widgets once; set_state feeds its arguments to compute_card_state and writes the
// result into those same widgets. A click changes nothing here: it is re-emitted as a signal
// carrying the card's kind, so the receiver does the work and has to call set_state afterwards for
// the card to show the outcome.
void set_dot_color(QWidget* widget, const QString& colour) {
    widget->setStyleSheet(QStringLiteral("background:%1; border-radius:5px;").arg(colour));
}

namespace {

// The object name picks the colours: theme.cpp has rules for QPushButton#Primary and
// QPushButton#Danger, so a name without a rule falls back to the plain button look. The parent
// owns the button.
QPushButton* make_button(const QString& text, const char* object_name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

PluginCard::PluginCard(qel::PluginKind kind_value, const QString& title, const QString& hosts,
                       QWidget* parent)
    : QFrame(parent), kind(kind_value) {
    setObjectName("Card");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(12);

    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* title_label = new QLabel(title, this);
    title_label->setObjectName("CardTitle");
    auto* hosts_label = new QLabel(hosts, this);
    hosts_label->setObjectName("CardHosts");
    auto* status_row = new QHBoxLayout();
    status_row->setSpacing(6);
    status_dot = new QLabel(this);
    // The side of 10 pairs with the 5px border radius in set_dot_color: half the side gives a
    // circle, so change both together.
    status_dot->setFixedSize(10, 10);
    status_dot->setObjectName("StatusDot");
    status_label = new QLabel(this);
    status_label->setObjectName("CardStatus");
    status_row->addWidget(status_dot);
    status_row->addWidget(status_label);
    status_row->addStretch();
    text->addWidget(title_label);
    text->addWidget(hosts_label);
    text->addLayout(status_row);
    // Stretch 1 hands the spare width to the text column, which keeps the version and the buttons
    // at the right edge.
    outer->addLayout(text, 1);

    version_label = new QLabel(this);
    version_label->setObjectName("CardVersion");
    version_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer->addWidget(version_label);

    install_button = make_button("Install", "Primary", this);
    update_button = make_button("Update", "Primary", this);
    remove_button = make_button("Remove", "Danger", this);
    outer->addWidget(update_button);
    outer->addWidget(install_button);
    outer->addWidget(remove_button);
    connect(install_button, &QPushButton::clicked, this, [this] { emit install_requested(kind); });
    connect(update_button, &QPushButton::clicked, this, [this] { emit update_requested(kind); });
    connect(remove_button, &QPushButton::clicked, this, [this] { emit remove_requested(kind); });

    // Has to come last, because set_state dereferences the labels and buttons, which are null
    // until created above.
    set_state(false, {}, {}, {});
}

void PluginCard::set_state(bool installed, const QString& installed_version, const QString& carried_version,
                           const QString& display_version) {
    const auto state = qel::compute_card_state(installed, installed_version.toStdString(),
                                               carried_version.toStdString(), display_version.toStdString());
    set_dot_color(status_dot, QString::fromStdString(state.dot_color));
    status_label->setText(QString::fromStdString(state.status_text));
    version_label->setText(QString::fromStdString(state.version_text));
    // A hidden button takes no room in the layout, so the remaining ones close up.
    install_button->setVisible(state.install_visible);
    update_button->setVisible(state.update_visible);
    remove_button->setVisible(state.remove_visible);
}
