// User-interface state shared by the main window's screens. The logic does
// not use it.
#pragma once

#include <string>
#include <vector>

namespace orvane {

struct AppState {
    std::string client_version;
    std::string banner_link;
    std::u16string mode_name = u"驱动模式";
    std::u16string chosen_node_name;
    std::u16string chosen_node_address;
    int current_category = 8;  // all games
    int progress_value = 0;
    int wait_ticks = 0;
    int wait_limit = 20;
    int accel_state = -1;  // -1 starting or unknown, 0 failed or stopped, 1 accelerating
    int current_game_id = -1;
    int current_area_id = -1;
    // The game of the last acceleration that came up.
    int accelerated_game_id = -1;
    int accelerated_area_id = -1;
    int previous_node_group = -1;
    int previous_node_item = -1;
    int elapsed_seconds = 0;
    int my_games_page_count = 1;
    int current_my_games_page = 0;
    int current_banner_index = 0;
    int accel_starting = 0;
    int fallback_active = 0;
    int retrying = 0;
    int more_than_one_page = 0;
    int page_before = 0;
    int page_after = 1;
    std::vector<int> mode_fallback_list;
};

// Created on first use; lives until the process ends.
AppState& GetAppState();

}  // namespace orvane
