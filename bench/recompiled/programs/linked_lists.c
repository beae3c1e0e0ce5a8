/* Pointer chasing: a singly linked list threaded through a pool in a shuffled order, walked,
   searched and relinked many times. Every step is a dependent load. */
#include "programs/diff_harness.h"

#define NODES 65536
#define PASSES 24

struct node {
    struct node* next;
    u32 key;
    u32 value;
};

static struct node pool[NODES];
static u32 order[NODES];

static u32 next_random(u32* state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

static struct node* build(u32* state) {
    for (u32 i = 0; i < NODES; ++i) order[i] = i;
    for (u32 i = NODES - 1; i > 0; --i) {
        const u32 j = next_random(state) % (i + 1);
        const u32 t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (u32 i = 0; i < NODES; ++i) {
        struct node* n = &pool[order[i]];
        n->key = next_random(state);
        n->value = i;
        n->next = i + 1 < NODES ? &pool[order[i + 1]] : 0;
    }
    return &pool[order[0]];
}

/* Moves every node whose key has the bit set to the front, keeping the others in order. */
static struct node* partition(struct node* head, u32 bit) {
    struct node* front = 0;
    struct node** tail = &head;
    struct node* n = head;
    while (n) {
        struct node* next = n->next;
        if (n->key & bit) {
            *tail = next;
            n->next = front;
            front = n;
        } else {
            tail = &n->next;
        }
        n = next;
    }
    if (!front) return head;
    struct node* last = front;
    while (last->next) last = last->next;
    last->next = head;
    return front;
}

void run_test(u32* out) {
    u32 state = 2463534242u;
    struct node* head = build(&state);
    u32 sum = 0, found = 0;
    for (u32 pass = 0; pass < PASSES; ++pass) {
        u32 position = 0;
        for (struct node* n = head; n; n = n->next) {
            sum = sum * 33 + (n->key ^ n->value) + position++;
            if ((n->key & 0xFFF) == (pass & 0xFFF)) ++found;
        }
        head = partition(head, 1u << (pass % 24));
    }
    out[0] = sum;
    out[1] = found;
    out[2] = head->key;
    out[3] = head->value;
}
