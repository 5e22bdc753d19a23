/*
 * Draws the category tree panel: three root rows (all, unfinished, finished), each expandable into
 * five category rows, then a grabber row and a collapsible list of queues with context menus and
 * New/Rename/Delete buttons. Clicking a row writes app.list_filter, and each row's highlight is
 * recomputed from list_filter every frame. Expansion lives in app.tree_expanded: indices 0 to 2
 * follow kRoots, index 3 is the Queues row. Queue rows also record their rectangles in
 * app.queue_drop_targets, and menu actions are gathered during the loop and applied only after it.
 */
#include "app/panels/category_tree.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "app/core/queue_ops.h"
#include "app/paint/painters.h"
#include "app/panels/panels.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

constexpr std::uint32_t kRootFolder = IM_COL32(200, 165, 60, 255);
constexpr std::uint32_t kQueueFolder = IM_COL32(80, 150, 220, 255);

// label is both the untranslated key passed to tr and the ImGui id of the row, so it must stay the
// same across languages.
struct CategoryChild {
    Category category;
    const char* label;
    std::uint32_t colour;
};
// These colours equal the download list's category swatch colours, so a child row's folder matches
// its files' swatch; General has no child row.
constexpr std::array<CategoryChild, 5> kChildren{{
    {Category::Compressed, "Compressed", IM_COL32(220, 160, 50, 255)},
    {Category::Documents, "Documents", IM_COL32(60, 140, 240, 255)},
    {Category::Music, "Music", IM_COL32(180, 80, 240, 255)},
    {Category::Programs, "Programs", IM_COL32(50, 200, 100, 255)},
    {Category::Video, "Video", IM_COL32(240, 70, 70, 255)},
}};

// filter builds the root's ListFilter for a given category; count points at the TreeCounts figure
// shown in the root's label.
struct RootNode {
    const char* label;
    ListFilter (*filter)(std::uint8_t);
    std::size_t TreeCounts::*count;
};
// The order here is also the index into app.tree_expanded, so adding a root shifts the Queues
// entry at index 3.
constexpr std::array<RootNode, 3> kRoots{{
    {"All Downloads", filter_all_in_category, &TreeCounts::all},
    {"Unfinished", filter_unfinished_in_category, &TreeCounts::unfinished},
    {"Finished", filter_finished_in_category, &TreeCounts::finished},
}};

// Category filters carry queue_id 0; only queue rows set a queue_id.
ListFilter make_filter(std::uint8_t kind, std::uint8_t category) {
    ListFilter f;
    f.kind = kind;
    f.category = category;
    f.queue_id = 0;
    return f;
}

TreeArrow arrow_for(bool expanded) { return expanded ? TreeArrow::Expanded : TreeArrow::Collapsed; }

void categories_header(bool light, ImFont* bold) {
    ImGui::Dummy(ImVec2(6, 0));
    ImGui::SameLine(0, 0);
    if (bold != nullptr) ImGui::PushFont(bold);
    ImGui::PushStyleColor(ImGuiCol_Text, light ? ImVec4(20 / 255.f, 25 / 255.f, 35 / 255.f, 1)
                                               : ImVec4(220 / 255.f, 225 / 255.f, 235 / 255.f, 1));
    ImGui::TextUnformatted(tr("Categories").c_str());
    ImGui::PopStyleColor();
    if (bold != nullptr) ImGui::PopFont();
}

// New is always shown; Rename only while a queue is the filter, and Delete only when that queue is
// not the main queue (id 0). The "###" ids keep the buttons the same when the captions are
// translated.
void queue_buttons(AppState& app) {
    ImGui::Dummy(ImVec2(14, 0));
    ImGui::SameLine();
    if (ImGui::Button((tr("New") + "###queue_new").c_str())) open_new_queue_window(app);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Create a queue").c_str());
    if (app.list_filter.kind != ListFilter::Queue) return;
    const std::uint32_t q = app.list_filter.queue_id;
    ImGui::SameLine();
    if (ImGui::Button((tr("Rename") + "###queue_rename").c_str())) open_rename_queue_window(app, q);
    if (q == 0) return;
    ImGui::SameLine();
    if (ImGui::Button((tr("Delete") + "###queue_delete").c_str())) delete_queue(app, q);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Delete this queue; its files go back to the main queue").c_str());
}

}  // namespace

ListFilter filter_all_in_category(std::uint8_t category) { return make_filter(ListFilter::All, category); }
ListFilter filter_unfinished_in_category(std::uint8_t category) {
    return make_filter(ListFilter::Unfinished, category);
}
ListFilter filter_finished_in_category(std::uint8_t category) { return make_filter(ListFilter::Finished, category); }

// unfinished is derived, not counted: 10 downloads with 4 finished give {10, 6, 4}.
TreeCounts tree_counts(const ListFigures& f) { return {f.downloads, f.downloads - f.finished, f.finished}; }

// A zero count leaves the label bare: ("Music", 0) gives "Music", ("Music", 3) gives "Music (3)".
std::string counted_label(const std::string& label, std::size_t count) {
    if (count == 0) return label;
    return label + " (" + std::to_string(count) + ")";
}

std::string queue_row_label(const std::string& name, std::size_t count) { return counted_label(tr_name(name), count); }

// Start only marks the queue running here; Stop goes through stop_queue. EditQueue and Scheduler
// open the same window, differing only in the second field.
void apply_queue_action(AppState& app, const QueueAction& a) {
    switch (a.action) {
        case QueueAction::Start: app.running_queues.insert(a.queue_id); break;
        case QueueAction::Stop: stop_queue(app, a.queue_id); break;
        case QueueAction::EditQueue: app.scheduler_state = SchedulerWindowState{a.queue_id, 1}; break;
        case QueueAction::Scheduler: app.scheduler_state = SchedulerWindowState{a.queue_id, 0}; break;
        // Each download is changed under its own mutex; connecting or downloading members keep
        // in_queue, so only idle ones leave the queue.
        case QueueAction::Clear:
            for (const auto& h : app.downloads) {
                std::lock_guard lk(h->download_mutex);
                Download& d = h->download;
                const bool running = d.status == DownloadStatus::Connecting || d.status == DownloadStatus::Downloading;
                if (d.queue_id == a.queue_id && !running) d.in_queue = false;
            }
            break;
        case QueueAction::CreateNew: open_new_queue_window(app); break;
        default: break;
    }
}

// Mode 0 with queue 0 and an empty name is the new-queue form.
void open_new_queue_window(AppState& app) { app.queue_name = QueueNameState{0, 0, {}}; }

// The fallback name applies when queue_id is not in settings.queues, as for the main queue.
void open_rename_queue_window(AppState& app, std::uint32_t queue_id) {
    std::string name = "Main download queue";
    for (const auto& q : app.settings.queues)
        if (q.id == queue_id) {
            name = q.name;
            break;
        }
    app.queue_name = QueueNameState{1, queue_id, name};
}

// Members go back to the main queue under each download's lock, and the filter moves to the main
// queue so the list never filters on a removed id.
void delete_queue(AppState& app, std::uint32_t queue_id) {
    if (queue_id == 0) return;  // the main queue stays
    app.running_queues.erase(queue_id);
    for (const auto& h : app.downloads) {
        std::lock_guard lk(h->download_mutex);
        if (h->download.queue_id == queue_id) h->download.queue_id = 0;
    }
    auto& qs = app.settings.queues;
    qs.erase(std::remove_if(qs.begin(), qs.end(), [&](const QueueDef& q) { return q.id == queue_id; }), qs.end());
    app.list_filter.kind = ListFilter::Queue;
    app.list_filter.queue_id = 0;
}

void draw_category_tree(AppState& app) {
    const bool light = app.settings.theme == Theme::Light;

    ImGui::Dummy(ImVec2(0, 4));
    categories_header(light, app.fonts.bold);
    ImGui::Separator();

    // Counts are taken once per frame from the current list index and shared by the three root
    // labels.
    const TreeCounts counts = tree_counts(list_figures(current_list_index(app)));

    // The rows sit flush under each other, as one list.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));

    for (std::size_t i = 0; i < kRoots.size(); ++i) {
        const RootNode& node = kRoots[i];
        // A root row is selected only when the filter kind matches and its category is
        // kEveryCategory; a child row needs the exact category.
        const ListFilter value = node.filter(kEveryCategory);
        // The expansion is read before the row, so an arrow click shows or hides the children from
        // the next frame on.
        const bool expanded = app.tree_expanded[i];
        const bool selected = app.list_filter.kind == value.kind && app.list_filter.category == kEveryCategory;
        // Every row's button is "##tree_row", so the pushed label is what keeps the ids apart.
        ImGui::PushID(node.label);
        const TreeRowResult r = tree_row(0, arrow_for(expanded), kRootFolder,
                                         counted_label(tr(node.label), counts.*node.count), selected, light);
        if (r.row_clicked) app.list_filter = value;
        if (r.arrow_clicked) app.tree_expanded[i] = !app.tree_expanded[i];
        if (expanded) {
            for (const CategoryChild& child : kChildren) {
                const auto cat = static_cast<std::uint8_t>(child.category);
                const bool child_selected = app.list_filter.kind == value.kind && app.list_filter.category == cat;
                ImGui::PushID(child.label);
                if (tree_row(1, TreeArrow::None, child.colour, tr(child.label), child_selected, light).row_clicked)
                    app.list_filter = node.filter(cat);
                ImGui::PopID();
            }
        }
        ImGui::PopID();
    }

    ImGui::PushID("Grabber projects");
    if (tree_row(0, TreeArrow::None, kRootFolder, tr("Grabber projects"), false, light).row_clicked) open_grabber(app);
    ImGui::PopID();

    ImGui::PushID("Queues");
    if (tree_row(0, arrow_for(app.tree_expanded[3]), kRootFolder, tr("Queues"), false, light).arrow_clicked)
        app.tree_expanded[3] = !app.tree_expanded[3];
    ImGui::PopID();

    // Cleared every frame, even while Queues is collapsed, so no stale rectangles stay behind as
    // drop targets.
    app.queue_drop_targets.clear();
    if (!app.tree_expanded[3]) {
        // Pops the zero-spacing style pushed above, on this early exit as on the normal path.
        ImGui::PopStyleVar();
        return;
    }

    std::optional<QueueAction> action;
    // The loop walks a copy, so this frame's rows come from a fixed list of queues.
    const std::vector<QueueDef> queues = app.settings.queues;
    for (const QueueDef& q : queues) {
        const std::size_t members = queue_members(current_list_index(app), q.id);
        const bool selected = app.list_filter.kind == ListFilter::Queue && app.list_filter.queue_id == q.id;
        ImGui::PushID(("queue/" + std::to_string(q.id)).c_str());
        const TreeRowResult r =
            tree_row(1, TreeArrow::None, kQueueFolder, queue_row_label(q.name, members), selected, light);
        if (r.row_clicked) {
            app.list_filter.kind = ListFilter::Queue;
            app.list_filter.queue_id = q.id;
        }
        // tree_row leaves its button as the last item, so this is the row's rectangle.
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        app.queue_drop_targets.emplace_back(q.id, std::array<float, 4>{min.x, min.y, max.x, max.y});
        // Restores normal spacing inside the popup, since the rows themselves are drawn with zero
        // vertical spacing.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
        if (ImGui::BeginPopupContextItem("queue_menu")) {
            queue_context_menu(q.id, app.running_queues.contains(q.id), members, action);
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
    ImGui::PopStyleVar();

    // The action runs after every queue row is drawn, so the loop never sees queues or downloads
    // change under it.
    if (action) apply_queue_action(app, *action);

    ImGui::Dummy(ImVec2(0, 4));
    queue_buttons(app);
}

}  // namespace ostrel
