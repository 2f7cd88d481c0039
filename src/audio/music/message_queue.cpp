/*
 * Keeps pending messages in a binary min-heap of node pointers, so the earliest one sits at index
 * 0. Nodes come from a free list that is refilled a block at a time, and they return to it when
 * their message is popped, cleared or filtered out. Blocks are freed only with the queue, so a
 * node keeps its address while the heap array is reordered or grown. The order depends on each
 * node's time and type, so a change to either must be followed by a sift.
 */
#include "audio/music/message_queue.h"

#include <cstring>

struct DmMessageQueueBlock {
    DmMessageQueueBlock* next;
    DmMessageQueueNode nodes[100];
};

namespace {

// Both the nodes per block and the heap slots added per growth; it must match the size of `nodes`,
// which is filled by this count.
constexpr std::uint64_t kGrowth = 100;

// Whether a leaves before b.
bool DmInt_before(const DmMessageQueueNode* a, const DmMessageQueueNode* b) {
    // At equal times the lower type value goes first: at tick 480 a note (0) leaves before a tempo
    // change (6).
    if (a->message.time != b->message.time) return a->message.time < b->message.time;
    return a->message.type < b->message.type;
}

bool DmInt_same(const DmMessageQueueNode* a, const DmMessageQueueNode* b) {
    return a->message.time == b->message.time && a->message.type == b->message.type;
}

void DmInt_siftUp(DmMessageQueue* queue, std::uint64_t i) {
    DmMessageQueueNode** heap = queue->heap;
    while (i > 0) {
        const std::uint64_t parent = (i - 1) / 2;
        if (!DmInt_before(heap[i], heap[parent])) return;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

void DmInt_siftDown(DmMessageQueue* queue, std::uint64_t i) {
    DmMessageQueueNode** heap = queue->heap;
    for (;;) {
        const std::uint64_t left = 2 * i + 1;
        const std::uint64_t right = left + 1;
        if (left >= queue->length) return;
        std::uint64_t child = left;
        // Between equal children the right one moves up.
        if (right < queue->length && (DmInt_before(heap[right], heap[left]) || DmInt_same(heap[right], heap[left])))
            child = right;
        if (!DmInt_before(heap[child], heap[i])) return;
        std::swap(heap[i], heap[child]);
        i = child;
    }
}

DmMessageQueueNode* DmInt_takeNode(DmMessageQueue* queue) {
    if (!queue->free_nodes) {
        auto* block = static_cast<DmMessageQueueBlock*>(Dm_alloc(sizeof(DmMessageQueueBlock)));
        if (!block) return nullptr;
        block->next = queue->blocks;
        queue->blocks = block;
        for (std::uint64_t i = kGrowth; i-- > 0;) {
            block->nodes[i].next_free = queue->free_nodes;
            queue->free_nodes = &block->nodes[i];
        }
    }
    DmMessageQueueNode* node = queue->free_nodes;
    queue->free_nodes = node->next_free;
    return node;
}

void DmInt_giveNode(DmMessageQueue* queue, DmMessageQueueNode* node) {
    DmMessage_free(&node->message);
    node->next_free = queue->free_nodes;
    queue->free_nodes = node;
}

bool DmInt_growHeap(DmMessageQueue* queue) {
    const std::uint64_t capacity = queue->capacity + kGrowth;
    // The old array is freed only once the new one exists, so a failed growth leaves the queue as
    // it was. On the call from init there is nothing to copy.
    auto** grown = DmInt_allocArray<DmMessageQueueNode*>(capacity);
    if (!grown) return false;
    if (queue->length) std::memcpy(grown, queue->heap, queue->length * sizeof(DmMessageQueueNode*));
    Dm_free(queue->heap);
    queue->heap = grown;
    queue->capacity = capacity;
    return true;
}

// The larger value comes first because the type is unsigned: 5 and 9 give 4, not a wrapped number.
std::uint32_t DmInt_distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

DmResult DmMessageQueue_init(DmMessageQueue* queue) {
    if (!queue) return DmResult_INVALID_ARGUMENT;
    *queue = {};
    return DmInt_growHeap(queue) ? DmResult_SUCCESS : DmResult_MEMORY_EXHAUSTED;
}

void DmMessageQueue_free(DmMessageQueue* queue) {
    if (!queue) return;
    DmMessageQueue_clear(queue);
    for (DmMessageQueueBlock* block = queue->blocks; block;) {
        DmMessageQueueBlock* next = block->next;
        Dm_free(block);
        block = next;
    }
    Dm_free(queue->heap);
    *queue = {};
}

DmResult DmMessageQueue_add(DmMessageQueue* queue, const DmMessage* message, std::uint32_t time, DmQueueMode mode) {
    if (!queue || !message) return DmResult_INVALID_ARGUMENT;
    if (mode != DmQueue_ADD) {
        for (std::uint64_t i = 0; i < queue->length; ++i) {
            DmMessageQueueNode* node = queue->heap[i];
            // The window is 9 ticks either way: with a tempo change queued at 480, one for 489
            // matches it and one for 490 does not. The scan follows heap order, so the match need
            // not be the nearest in time.
            if (node->message.type != message->type || DmInt_distance(node->message.time, time) > 9) continue;
            if (mode == DmQueue_KEEP) return DmResult_SUCCESS;
            DmMessage_free(&node->message);
            DmMessage_copy(message, &node->message, time);
            // The new time may differ by a few ticks: the node moves to
            // where that time belongs, so the order stays exact.
            DmInt_siftUp(queue, i);
            // The sift up may have moved the node, so its slot is looked up again; if it did rise,
            // the sift down leaves it there.
            for (std::uint64_t j = 0; j < queue->length; ++j) {
                if (queue->heap[j] != node) continue;
                DmInt_siftDown(queue, j);
                break;
            }
            return DmResult_SUCCESS;
        }
    }
    if (queue->length == queue->capacity && !DmInt_growHeap(queue)) return DmResult_MEMORY_EXHAUSTED;
    DmMessageQueueNode* node = DmInt_takeNode(queue);
    if (!node) return DmResult_MEMORY_EXHAUSTED;
    DmMessage_copy(message, &node->message, time);
    queue->heap[queue->length] = node;
    DmInt_siftUp(queue, queue->length++);
    return DmResult_SUCCESS;
}

// The copy holds its own reference, which the caller must free; the queue keeps the message until
// it is popped.
bool DmMessageQueue_get(const DmMessageQueue* queue, DmMessage* message) {
    if (!queue || !message || queue->length == 0) return false;
    DmMessage_copy(&queue->heap[0]->message, message, -1);
    return true;
}

// Takes no reference: the pointer leads into the queue's own node, whose message is released by
// the pop and whose memory is then reused.
const DmMessage* DmMessageQueue_peek(const DmMessageQueue* queue) {
    if (!queue || queue->length == 0) return nullptr;
    return &queue->heap[0]->message;
}

void DmMessageQueue_pop(DmMessageQueue* queue) {
    if (!queue || queue->length == 0) return;
    DmInt_giveNode(queue, queue->heap[0]);
    // The last node fills the root and sinks to its place. With one message left, the slot is
    // assigned to itself and the sift stops at length 0.
    queue->heap[0] = queue->heap[--queue->length];
    DmInt_siftDown(queue, 0);
}

void DmMessageQueue_clear(DmMessageQueue* queue) {
    if (!queue) return;
    // Nodes go back to the free list, while the blocks and the heap array stay for later messages.
    for (std::uint64_t i = 0; i < queue->length; ++i) DmInt_giveNode(queue, queue->heap[i]);
    queue->length = 0;
}

void DmMessageQueue_keepNoteOffs(DmMessageQueue* queue) {
    if (!queue) return;
    std::uint64_t kept = 0;
    // `kept` cannot pass `i`, so packing in place overwrites no node that is still to be read.
    for (std::uint64_t i = 0; i < queue->length; ++i) {
        DmMessageQueueNode* node = queue->heap[i];
        if (node->message.type == DmMessage_NOTE && !node->message.note.on)
            queue->heap[kept++] = node;
        else
            DmInt_giveNode(queue, node);
    }
    queue->length = kept;
    // Packing can break the heap order, so it is rebuilt from the last parent to the root: 5 kept
    // nodes sift index 1, then 0. The length is set before this because the sift reads it.
    for (std::uint64_t i = kept / 2; i-- > 0;) DmInt_siftDown(queue, i);
}
