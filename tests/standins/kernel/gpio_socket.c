// SPDX-License-Identifier: GPL-2.0
/*
 * A GPIO chip for the tests that run fernwick in a QEMU guest: 32 lines
 * named GPIO0..GPIO31, label "gpio-socket", registered with gpiolib, so the
 * tool reaches it through /dev/gpiochipN and the kernel's own character
 * device, as on a single-board computer. Nothing is wired to it in the
 * kernel: a chip model in user space opens /dev/gpio-socket (one opener at
 * a time) and sees every change of the lines in order, each with the time
 * it happened; a get() of an input line waits until the model has taken
 * every earlier event and answered with the level (gpio_socket.h has the
 * layout). Without a model the changes go nowhere and inputs read low, as
 * lines with a pull-down.
 *
 * A freed line keeps its direction and level, as most GPIO drivers leave
 * it.
 */
#include <linux/fs.h>
#include <linux/gpio/driver.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched/signal.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>
#include <linux/wait.h>

#include "gpio_socket.h"

/* Events not yet read by the model; a setter waits while it is full. */
#define RING_EVENTS 4096

/* The lock guards everything below; sample_lock lets one get() at a time
 * wait for the model. The model waits on model_wait for events, setters and
 * getters on line_wait for room in the ring and for answers. */
static DEFINE_MUTEX(lock);
static DEFINE_MUTEX(sample_lock);
static DECLARE_WAIT_QUEUE_HEAD(model_wait);
static DECLARE_WAIT_QUEUE_HEAD(line_wait);

static u32 outputs;
static u32 levels;
static bool model_open;
static struct gpio_socket_event *ring;
static unsigned int ring_head, ring_count;
static u32 next_seq = 1;
static u32 lost;		/* events a killed setter could not queue */
static u32 asked_seq, answered_seq, answered_level;

static void put_event(u16 kind, u16 offset)
{
	unsigned int at = (ring_head + ring_count) % RING_EVENTS;
	struct gpio_socket_event *e = &ring[at];

	e->ns = ktime_get_ns();
	e->seq = next_seq++;
	e->kind = kind;
	e->offset = offset;
	e->outputs = outputs;
	e->levels = levels;
	ring_count++;
}

/*
 * Queues an event with the lines as they are now; called with the lock
 * held, which it lets go while the ring is full. Returns its seq, or 0 when
 * no model listens (or the caller was killed while it waited).
 */
static u32 queue_event(u16 kind, u16 offset)
{
	while (model_open && ring_count >= RING_EVENTS - 1) {
		int killed;

		mutex_unlock(&lock);
		killed = wait_event_killable(line_wait,
			READ_ONCE(ring_count) < RING_EVENTS - 1 ||
			!READ_ONCE(model_open));
		mutex_lock(&lock);
		if (killed) {
			lost++;
			return 0;
		}
	}
	if (!model_open)
		return 0;
	if (lost) {
		put_event(GPIO_SOCKET_OVERRUN, min_t(u32, lost, U16_MAX));
		lost = 0;
	}
	put_event(kind, offset);
	/*
	 * A change needs no answer: the model takes it with the next event
	 * that does, or once the ring is half full (each event has its time),
	 * so the tool is not interrupted for every pattern.
	 */
	if (kind != GPIO_SOCKET_CHANGE || ring_count >= RING_EVENTS / 2)
		wake_up_interruptible(&model_wait);
	return next_seq - 1;
}

/* Lines of `to_output` become outputs, of `to_input` inputs; the levels of
 * `mask` become those of `bits`. */
static void change(u32 to_output, u32 to_input, u32 mask, u32 bits)
{
	mutex_lock(&lock);
	outputs = (outputs | to_output) & ~to_input;
	levels = (levels & ~mask) | (bits & mask);
	queue_event(GPIO_SOCKET_CHANGE, 0);
	mutex_unlock(&lock);
}

static int gs_get_direction(struct gpio_chip *gc, unsigned int offset)
{
	return READ_ONCE(outputs) & BIT(offset) ? GPIO_LINE_DIRECTION_OUT :
						   GPIO_LINE_DIRECTION_IN;
}

static int gs_direction_input(struct gpio_chip *gc, unsigned int offset)
{
	change(0, BIT(offset), 0, 0);
	return 0;
}

static int gs_direction_output(struct gpio_chip *gc, unsigned int offset,
			       int value)
{
	change(BIT(offset), 0, BIT(offset), value ? BIT(offset) : 0);
	return 0;
}

static void gs_set(struct gpio_chip *gc, unsigned int offset, int value)
{
	change(0, 0, BIT(offset), value ? BIT(offset) : 0);
}

/* One event for all the lines one set-values call changes. */
static void gs_set_multiple(struct gpio_chip *gc, unsigned long *mask,
			    unsigned long *bits)
{
	change(0, 0, *mask, *bits);
}

/* An output reads back its own level; an input asks the model. */
static int gs_get(struct gpio_chip *gc, unsigned int offset)
{
	u32 seq;
	int level;

	mutex_lock(&sample_lock);
	mutex_lock(&lock);
	if (outputs & BIT(offset)) {
		level = !!(levels & BIT(offset));
		goto out;
	}
	seq = queue_event(GPIO_SOCKET_SAMPLE, offset);
	level = 0;
	if (!seq)
		goto out;
	asked_seq = seq;
	mutex_unlock(&lock);
	if (wait_event_killable(line_wait, READ_ONCE(answered_seq) == seq ||
				!READ_ONCE(model_open))) {
		mutex_unlock(&sample_lock);
		return -EINTR;
	}
	mutex_lock(&lock);
	level = answered_seq == seq ? answered_level : 0;
out:
	mutex_unlock(&lock);
	mutex_unlock(&sample_lock);
	return level;
}

static int gs_request(struct gpio_chip *gc, unsigned int offset)
{
	mutex_lock(&lock);
	queue_event(GPIO_SOCKET_REQUEST, offset);
	mutex_unlock(&lock);
	return 0;
}

static void gs_free(struct gpio_chip *gc, unsigned int offset)
{
	mutex_lock(&lock);
	queue_event(GPIO_SOCKET_FREE, offset);
	mutex_unlock(&lock);
}

static char line_names[GPIO_SOCKET_LINES][8];
static const char *line_name_of[GPIO_SOCKET_LINES];

static struct gpio_chip chip = {
	.label = GPIO_SOCKET_LABEL,
	.owner = THIS_MODULE,
	.base = -1,
	.ngpio = GPIO_SOCKET_LINES,
	.names = line_name_of,
	.can_sleep = true,	/* get() waits for the model */
	.request = gs_request,
	.free = gs_free,
	.get_direction = gs_get_direction,
	.direction_input = gs_direction_input,
	.direction_output = gs_direction_output,
	.get = gs_get,
	.set = gs_set,
	.set_multiple = gs_set_multiple,
};

/* The model starts with the lines as they stand. */
static int model_open_file(struct inode *inode, struct file *file)
{
	int ret = 0;

	mutex_lock(&lock);
	if (model_open) {
		ret = -EBUSY;
	} else {
		model_open = true;
		ring_head = 0;
		ring_count = 0;
		lost = 0;
		queue_event(GPIO_SOCKET_CHANGE, 0);
	}
	mutex_unlock(&lock);
	return ret ? ret : nonseekable_open(inode, file);
}

static int model_release(struct inode *inode, struct file *file)
{
	mutex_lock(&lock);
	model_open = false;
	mutex_unlock(&lock);
	wake_up_all(&line_wait);
	return 0;
}

static ssize_t model_read(struct file *file, char __user *buf, size_t size,
			  loff_t *pos)
{
	const size_t one = sizeof(struct gpio_socket_event);
	size_t done = 0;
	int ret;

	if (size < one)
		return -EINVAL;
	ret = wait_event_interruptible(model_wait, READ_ONCE(ring_count) > 0);
	if (ret)
		return ret;
	mutex_lock(&lock);
	while (ring_count > 0 && done + one <= size) {
		if (copy_to_user(buf + done, &ring[ring_head], one)) {
			ret = -EFAULT;
			break;
		}
		ring_head = (ring_head + 1) % RING_EVENTS;
		ring_count--;
		done += one;
	}
	mutex_unlock(&lock);
	wake_up_all(&line_wait);
	return done ? done : ret;
}

/* The level of the line whose SAMPLE is waiting. */
static ssize_t model_write(struct file *file, const char __user *buf,
			   size_t size, loff_t *pos)
{
	struct gpio_socket_answer answer;

	if (size != sizeof(answer))
		return -EINVAL;
	if (copy_from_user(&answer, buf, sizeof(answer)))
		return -EFAULT;
	mutex_lock(&lock);
	if (answer.seq != asked_seq || answer.seq == answered_seq) {
		mutex_unlock(&lock);
		return -EINVAL;
	}
	answered_level = !!answer.level;
	WRITE_ONCE(answered_seq, answer.seq);
	mutex_unlock(&lock);
	wake_up_all(&line_wait);
	return size;
}

static const struct file_operations model_fops = {
	.owner = THIS_MODULE,
	.open = model_open_file,
	.release = model_release,
	.read = model_read,
	.write = model_write,
};

static struct miscdevice model_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "gpio-socket",
	.fops = &model_fops,
};

static int __init gpio_socket_init(void)
{
	int i, ret;

	ring = vmalloc(array_size(RING_EVENTS, sizeof(*ring)));
	if (!ring)
		return -ENOMEM;
	for (i = 0; i < GPIO_SOCKET_LINES; i++) {
		snprintf(line_names[i], sizeof(line_names[i]), "GPIO%d", i);
		line_name_of[i] = line_names[i];
	}
	ret = misc_register(&model_device);
	if (ret)
		goto free_ring;
	ret = gpiochip_add_data(&chip, NULL);
	if (ret)
		goto deregister;
	return 0;

deregister:
	misc_deregister(&model_device);
free_ring:
	vfree(ring);
	return ret;
}

static void __exit gpio_socket_exit(void)
{
	gpiochip_remove(&chip);
	misc_deregister(&model_device);
	vfree(ring);
}

module_init(gpio_socket_init);
module_exit(gpio_socket_exit);
MODULE_DESCRIPTION("GPIO chip whose lines a model in user space drives");
MODULE_LICENSE("GPL");
